"""Reads a daemon's metrics page."""

import http.client

from support.waiting import PATIENCE


def fetch_page(port, host="127.0.0.1"):
    connection = http.client.HTTPConnection(host, port, timeout=PATIENCE)
    try:
        connection.request("GET", "/metrics")
        response = connection.getresponse()
        assert response.status == 200
        return response.read().decode()
    finally:
        connection.close()


def scrape(port):
    """Every value, under the name and labels of its line."""
    lines = (line.rpartition(" ") for line in fetch_page(port).splitlines() if not line.startswith("#"))
    return {series: float(value) for series, _, value in lines}
