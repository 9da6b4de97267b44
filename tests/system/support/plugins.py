"""A daemon's plugins: their configuration and their processes."""

import json
import re
import sys
from pathlib import Path

OBEDIENT = [sys.executable, "-S", Path(__file__).parent / "obedient_plugin.py"]


def plugin(name="p", command=OBEDIENT, env_pass=()):
    return f"[plugins.{name}]\ncommand = {json.dumps(command, default=str)}\nenv_pass = {json.dumps(env_pass)}\n"


def plugin_pids(daemon, name="p"):
    """Of every process that the plugin has had."""
    return [int(re.search(r"pid (\d+)", text)[1]) for text in daemon.messages(f"plugin {name} started")]
