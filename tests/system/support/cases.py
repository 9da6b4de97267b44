"""Names for the cases of a parametrized test."""


def by_text(value):
    """For `ids`: a case is named by its texts, such as the expected reason, and not by the bytes that it sends."""
    return value if isinstance(value, str) else ""
