#!/usr/bin/env python3
"""Runs vantrel-tool with --format sarif on a broken project and validates the log against the schema."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    tool, schema_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with tempfile.TemporaryDirectory() as root:
        project = os.path.join(root, "line-a.yslib")
        write(os.path.join(root, "scripts/main.ys"), 'import "inspect.ys";\nglobal int cam1_count = 0\n')
        write(os.path.join(root, "scripts/inspect.ys"), 'import "main.ys";\nglobal int cam1_count = 1\n')
        write(os.path.join(root, "scripts/broken.ys"), "while (a) {\n")
        write(project, json.dumps({
            "schemaVersion": 1,
            "project": {"name": "line-a", "displayName": "Line A", "createdAt": "2024-05-01 08:00"},
            "scripts": [{"id": "main", "path": "scripts/main.ys", "role": "main"},
                        {"id": "inspect", "path": "scripts/inspect.ys", "role": "sub"},
                        {"id": "broken", "path": "scripts/broken.ys", "role": "module"}],
            "tasks": {"main": {"entryScriptId": "main"},
                      "subs": [{"entryScriptId": "inspect", "writesGlobals": ["cam1_area"]}]},
            "processGroups": [{"aggregate": 1}],
        }))
        runs = [
            ["validate", "--strict", "--format", "sarif", project],
            ["check-script", "--format", "sarif", os.path.join(root, "scripts/broken.ys")],
            ["analyze", "--format", "sarif", project],
            ["validate", "--format", "sarif", os.path.join(root, "none.yslib")],
        ]
        for args in runs:
            done = subprocess.run([tool] + args, capture_output=True, timeout=120)
            lines = done.stdout.decode("utf-8").splitlines()
            if len(lines) != 1:
                print("expected one line of output from", args, "got", done.stdout, file=sys.stderr)
                return 1
            log = json.loads(lines[0])
            jsonschema.validate(log, schema, format_checker=jsonschema.FormatChecker())
            results = log["runs"][0]["results"]
            if not results:
                print("no results from", args, file=sys.stderr)
                return 1
            rules = {rule["id"] for rule in log["runs"][0]["tool"]["driver"]["rules"]}
            if any(result["ruleId"] not in rules for result in results):
                print("a result names a rule the driver does not list", file=sys.stderr)
                return 1
            print("PASS", " ".join(args[:1]), len(results), "results")
    return 0


if __name__ == "__main__":
    sys.exit(main())
