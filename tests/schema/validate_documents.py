#!/usr/bin/env python3
"""Checks documents against the JSON Schemas in schema/.

    validate_documents.py SCHEMA_DIR [--outputs DIR] [--readme README.md]
                          [--documents FILE...]

--outputs DIR: every file in DIR is one standard output the program wrote
(the end-to-end tests keep them there): its last line must be one result or
failure document, and whatever stands before it the help text.
--readme: every ```json block of the README is a request, a result or a
failure document, and is checked as such.
--documents: files holding one document each (standard output of a run).
The schemas' own cases below run every time: well-formed requests that must
pass and faults a host's validation must catch.
"""
import argparse
import json
import os
import re
import sys

import jsonschema

REQUESTS_THAT_PASS = [
    {},
    {"options": {"thresholdDb": -30, "minSilenceMs": "250", "inPaddingMs": "1_000",
                 "outPaddingMs": True, "mergeGapMs": None, "minKeepMs": "inf",
                 "detectorMode": {"any": [1, "kind"]}, "maxLogging": "YES", "autoTune": " on ",
                 "useWorkArea": False}},
    {"analysisRange": {"startSeconds": "12.5", "endSeconds": None, "durationSeconds": 1e3}},
    {"workArea": {"enabled": "true", "hasRange": False, "startSeconds": "abc",
                  "endSeconds": [], "durationSeconds": 10 ** 400}},
    {"ffmpegPath": "C:\\tools\\ffmpeg.exe"},
    {"ffmpegPath": None},
]

# (what a host got wrong, request)
REQUESTS_THAT_FAIL = [
    ("misspelt option", {"options": {"treshold": -30}}),
    ("misspelt top-level member", {"option": {}}),
    ("member of the analysis range misspelt", {"analysisRange": {"start": 1}}),
    ("member of the work area misspelt", {"workArea": {"enable": True}}),
    ("number that is no number", {"options": {"minSilenceMs": "abc"}}),
    ("number with two points", {"options": {"thresholdDb": "1.2.3"}}),
    ("number given as an array", {"options": {"mergeGapMs": [250]}}),
    ("flag given as a number", {"options": {"autoTune": 1}}),
    ("flag word that is no flag", {"options": {"maxLogging": "maybe"}}),
    ("unknown auto-tune method", {"options": {"autoTuneMethod": "loud"}}),
    ("options not an object", {"options": [1]}),
    ("FFmpeg path given as a number", {"ffmpegPath": 5}),
    ("payload not an object", [1, 2]),
]

# A result document of the README's kind, and faults a document must not have.
RESULT = {
    "ok": True, "message": "Silent ranges detected: 1", "path": "take.wav",
    "silenceRanges": [[1.0, 2.0]], "startsWithSilence": False,
    "segments": [{"id": 1, "startSeconds": 1.0, "endSeconds": 2.0, "durationSeconds": 1.0}],
    "analysisRange": {"startSeconds": 0.0, "endSeconds": 5.0, "durationSeconds": 5.0},
    "workArea": {"enabled": False, "hasRange": False, "startSeconds": None, "endSeconds": None,
                 "durationSeconds": 0},
    "summary": {"segmentCount": 1, "totalDurationSeconds": 1.0, "analysisDurationSeconds": 5.0},
    "stats": {"detectedSilenceCount": 1},
    "options": {"thresholdDb": -30.0, "minSilenceMs": 300.0, "inPaddingMs": 0.0,
                "outPaddingMs": 0.0, "mergeGapMs": 0.0, "minKeepMs": 0.0,
                "detectorMode": "silence", "maxLogging": False, "useWorkArea": False,
                "autoTune": False},
    "warnings": [],
}


def changed(path, value):
    """RESULT with the member at `path` set to `value` (None drops it)."""
    document = json.loads(json.dumps(RESULT))
    *parents, last = path
    target = document
    for key in parents:
        target = target[key]
    if value is None:
        del target[last]
    else:
        target[last] = value
    return document


DOCUMENTS_THAT_FAIL = [
    ("failure with another member", {"ok": False, "message": "x", "detail": 1}),
    ("failure without a message", {"ok": False}),
    ("result without warnings", changed(["warnings"], None)),
    ("result with a member of its own", changed(["extra"], 1)),
    ("result counting zero ranges as detected", changed(["message"], "Silent ranges detected: 0")),
    ("range of three numbers", changed(["silenceRanges"], [[1.0, 2.0, 3.0]])),
    ("segment id 0", changed(["segments", 0, "id"], 0)),
    ("threshold as a string", changed(["options", "thresholdDb"], "-30")),
    ("auto-tune record without logic",
     changed(["autoTuneResult"], {"measuredMeanDb": None, "appliedThresholdDb": -30.0})),
    ("ok given as 1", changed(["ok"], 1)),
]


def load_schema(schema_dir, name):
    with open(os.path.join(schema_dir, name + ".schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def errors_of(validator, value):
    return [
        "/".join(str(p) for p in e.absolute_path) + ": " + e.message
        for e in validator.iter_errors(value)
    ]


class Checker:
    def __init__(self, schema_dir):
        self.request = load_schema(schema_dir, "request")
        self.result = load_schema(schema_dir, "result")
        self.failure = load_schema(schema_dir, "failure")
        self.faults = []
        self.checked = 0

    def fault(self, where, text):
        self.faults.append(f"{where}: {text}")

    def document(self, where, value):
        self.checked += 1
        if not isinstance(value, dict) or not isinstance(value.get("ok"), bool):
            self.fault(where, "no document (an object with a boolean ok)")
            return
        validator = self.result if value["ok"] else self.failure
        for e in errors_of(validator, value):
            self.fault(where, e)

    def output(self, where, text):
        if not text.endswith("\n"):
            self.fault(where, "output does not end with a line end")
            return
        lines = text[:-1].split("\n")
        line = lines[-1].removesuffix("\r")
        before = "\n".join(lines[:-1])
        if before and not before.startswith("usage: "):
            self.fault(where, "text before the document that is not the help text")
        try:
            value = json.loads(line)
        except ValueError as e:
            self.fault(where, f"last line is no JSON text ({e}): {line[:200]!r}")
            return
        self.document(where, value)

    def readme(self, path):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        blocks = re.findall(r"^```json\n(.*?)^```", text, re.S | re.M)
        if not blocks:
            self.fault(path, "no ```json block")
        for i, block in enumerate(blocks, 1):
            where = f"{path} json block {i}"
            try:
                value = json.loads(block)
            except ValueError as e:
                self.fault(where, f"no JSON text: {e}")
                continue
            if isinstance(value, dict) and "ok" in value:
                self.document(where, value)
            else:
                self.checked += 1
                for e in errors_of(self.request, value):
                    self.fault(where, e)

    def own_cases(self):
        for request in REQUESTS_THAT_PASS:
            for e in errors_of(self.request, request):
                self.fault(f"request {request!r}", e)
        for what, request in REQUESTS_THAT_FAIL:
            if not errors_of(self.request, request):
                self.fault("request schema", f"lets through a {what}: {request!r}")
        for e in errors_of(self.result, RESULT):
            self.fault("the sample result", e)
        for what, document in DOCUMENTS_THAT_FAIL:
            validator = self.result if document.get("ok") is not False else self.failure
            if not errors_of(validator, document):
                self.fault("document schemas", f"let through a {what}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("schema_dir")
    parser.add_argument("--outputs")
    parser.add_argument("--readme")
    parser.add_argument("--documents", nargs="*", default=[])
    args = parser.parse_args()

    checker = Checker(args.schema_dir)
    checker.own_cases()
    if args.outputs is not None:
        names = sorted(os.listdir(args.outputs))
        if not names:
            checker.fault(args.outputs, "no output kept: did the end-to-end tests run?")
        for name in names:
            with open(os.path.join(args.outputs, name), "rb") as f:
                raw = f.read()
            try:
                text = raw.decode("utf-8")
            except UnicodeDecodeError as e:
                checker.fault(name, f"not UTF-8: {e}")
                continue
            checker.output(os.path.join(args.outputs, name), text)
    if args.readme:
        checker.readme(args.readme)
    for path in args.documents:
        with open(path, encoding="utf-8") as f:
            checker.output(path, f.read())

    for fault in checker.faults:
        print(fault, file=sys.stderr)
    print(f"{checker.checked} documents checked, {len(checker.faults)} faults")
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main())
