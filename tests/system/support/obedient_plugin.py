"""A plugin that does what the options of each request say, however wrong that is.

`on_validate` and `on_check` hold Python statements, which see `request`, `answer` and `say`.
"""

import json
import os
import sys


def say(line, stream=sys.stdout):
    print(line, file=stream, flush=True)


def serve(request):
    def answer(**fields):
        say(json.dumps({"type": request["type"], "id": request["id"], **fields}))

    usual = {"validate": "answer(errors=[])", "check": "answer(result='up')"}
    script = request["options"].get(f"on_{request['type']}", usual[request["type"]])
    exec(script, {"request": request, "answer": answer, "say": say, "json": json, "os": os, "sys": sys})


if __name__ == "__main__":
    assert sys.stdin.readline() == '{"type":"hello","protocol":1}\n'
    say(json.dumps({"type": "hello", "protocol": 1, "name": "obedient", "version": "1\x1b"}))
    for line in sys.stdin:
        serve(json.loads(line))
    say("end of input", sys.stderr)
