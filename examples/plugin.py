#!/usr/bin/env python3
"""A plugin whose backends are up when they begin by sending the option `greeting`."""

import asyncio
import json
import sys


async def check(target, options):
    expected = options["greeting"].encode()
    reader, writer = await asyncio.open_connection(target["ip"], target["port"])
    try:
        heard = await reader.readexactly(len(expected))
    finally:
        writer.close()
    return {"result": "up"} if heard == expected else {"result": "down", "reason": f"heard {heard!r}"}


async def answer(request):
    if request["type"] == "hello":
        fields = {"protocol": 1, "name": "greeting", "version": "1.0"}
    elif request["type"] == "validate":
        is_valid = isinstance(request["options"].get("greeting"), str)
        errors = [] if is_valid else [{"key": "greeting", "message": "must be a string"}]
        fields = {"id": request["id"], "errors": errors}
    else:
        try:
            fields = await asyncio.wait_for(check(request["target"], request["options"]), request["timeout_ms"] / 1000)
        except (OSError, EOFError, asyncio.TimeoutError) as failure:
            fields = {"result": "down", "reason": str(failure) or "timeout"}
        fields["id"] = request["id"]
    print(json.dumps({"type": request["type"], **fields}), flush=True)


async def main():
    async with asyncio.TaskGroup() as running:
        while line := await asyncio.to_thread(sys.stdin.readline):
            running.create_task(answer(json.loads(line)))


asyncio.run(main())
