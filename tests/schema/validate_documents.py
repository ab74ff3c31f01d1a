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
The schemas' own cases below run every time: requests the helper reads as
README.md describes them, which must pass; faults a host's validation must
catch; every failure message the helper writes, each taken by the branch of
failure.schema.json that names it; and two checks against the sources in
src/ (read only): the number pattern takes the decimal digits of exactly
the scripts src/base/nd_digits.cpp lists, and every message text that
src/ hands to a failure document has a branch of its own.
"""
import argparse
import json
import os
import re
import sys
import unicodedata

import jsonschema

SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")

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
    # The README's number strings: white space of any kind around, digits
    # of any script, underscores between digits.
    {"options": {"minSilenceMs": " \uff12\uff15\uff10 ", "thresholdDb": "-\u0663\u0660",
                 "inPaddingMs": "\u3000\U0001d7d0\U0001d7d3\u00a0", "outPaddingMs": "1e\u0968",
                 "mergeGapMs": "\t.5\u2028", "minKeepMs": "1_000.000_1"}},
    {"options": {"thresholdDb": "-INF", "minSilenceMs": "+NaN", "inPaddingMs": "Infinity",
                 "outPaddingMs": "5.", "mergeGapMs": "\u0085\u202f2E-3\u205f"}},
    # Flags with the white space flags allow (U+001C..U+001F too).
    {"options": {"autoTune": "\x1con\x1f", "maxLogging": "\u1680Off", "parallel": "0",
                 "audioOnly": " TRUE\n"}},
    # The hints that count as no hint.
    {"ffmpegPath": False}, {"ffmpegPath": 0}, {"ffmpegPath": 0.0}, {"ffmpegPath": []},
    {"ffmpegPath": {}}, {"ffmpegPath": ""},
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
    ("FFmpeg path given as true", {"ffmpegPath": True}),
    ("FFmpeg path in an array", {"ffmpegPath": ["ffmpeg"]}),
    ("FFmpeg path in an object", {"ffmpegPath": {"path": "ffmpeg"}}),
    ("number after a separator the helper does not trim", {"options": {"minSilenceMs": "\x1c250"}}),
    ("number after a byte order mark", {"options": {"minSilenceMs": "\ufeff250"}}),
    ("number with two underscores", {"options": {"minSilenceMs": "2__50"}}),
    ("number starting with an underscore", {"options": {"minSilenceMs": "_250"}}),
    ("number ending with an underscore", {"options": {"minSilenceMs": "250_"}}),
    ("number with a superscript digit", {"options": {"minSilenceMs": "25\u00b2"}}),
    ("number with a blank inside", {"options": {"minSilenceMs": "2 50"}}),
    ("exponent without digits", {"options": {"minSilenceMs": "1e"}}),
    ("truncated infinity", {"options": {"minSilenceMs": "infinit"}}),
    ("payload not an object", [1, 2]),
]

# (message, the title of the branch of failure.schema.json that takes it)
FAILURE_MESSAGES = [
    ("0", "help"),
    ("2", "usage error"),
    ("", "interrupted"),
    ("FFmpeg not found", "no FFmpeg"),
    ("Input file not found", "no input"),
    ("Input file has no audio stream", "no audio"),
    ("FFmpeg error: exit code 1", "FFmpeg failed"),
    ("FFmpeg error: exit code -9", "FFmpeg failed"),
    ("FFmpeg error: exit code 3221225786", "FFmpeg failed"),
    ("Refusing to run a batch file through cmd.exe: 'C:\\tools\\ffmpeg.bat'", "batch file refused"),
    ("Refusing to run a batch file through cmd.exe: 'run.CMD. .'", "batch file refused"),
    ("No such file or directory: '/opt/ffmpeg/bin/ffmpeg'", "start failed"),
    ("Permission denied: 'it's ffmpeg'", "start failed"),
    ("integer too large to convert to float", "integer too large"),
    ("cannot encode the document as UTF-8: invalid UTF-8 byte 0xFF", "unencodable document"),
    ("cannot encode the document as UTF-8: unpaired surrogate U+D800", "unencodable document"),
    ("FFmpeg did not read every window of the input", "window unread"),
    ("FFmpeg did not read the input file", "input not read"),
    ("embedded null byte", "NUL in the program path"),
    ("no program to start", "no program"),
    ("unexpected failure", "unknown failure"),
    ("Broken pipe", "unexpected error"),
]

# (message, the branch that must not take it)
MESSAGES_A_BRANCH_REFUSES = [
    ("FFmpeg error: exit code ", "FFmpeg failed"),
    ("FFmpeg error: exit code 1.5", "FFmpeg failed"),
    ("Refusing to run a batch file through cmd.exe: C:\\ffmpeg.bat", "batch file refused"),
    ("cannot encode the document as UTF-8: invalid UTF-8 byte 0xfff", "unencodable document"),
    ("ffmpeg not found", "no FFmpeg"),
    ("no quotes: /opt/ffmpeg", "start failed"),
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


# The one warning a result may carry.
WARNING = "Speech and noise could not be told apart; pauses may be missed"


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
    ("warning of another text", changed(["warnings"], ["Pauses may be missed"])),
    ("warning given twice", changed(["warnings"], [WARNING, WARNING])),
    ("result counting zero ranges as detected", changed(["message"], "Silent ranges detected: 0")),
    ("range of three numbers", changed(["silenceRanges"], [[1.0, 2.0, 3.0]])),
    ("segment id 0", changed(["segments", 0, "id"], 0)),
    ("threshold as a string", changed(["options", "thresholdDb"], "-30")),
    ("auto-tune record without logic",
     changed(["autoTuneResult"], {"measuredMeanDb": None, "appliedThresholdDb": -30.0})),
    ("ok given as 1", changed(["ok"], 1)),
]


def literal_prefix(pattern):
    """The text every match of an anchored pattern starts with."""
    if not pattern.startswith("^"):
        return ""
    out, i = "", 1
    while i < len(pattern):
        if pattern[i] == "\\" and i + 1 < len(pattern) and not pattern[i + 1].isalnum():
            out += pattern[i + 1]
            i += 2
        elif pattern[i] in ".^$*+?()[]{}|\\":
            break
        else:
            out += pattern[i]
            i += 1
    return out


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

    def message_branches(self):
        return self.failure.schema.get("properties", {}).get("message", {}).get("anyOf", [])

    def message_branch(self, title):
        for branch in self.message_branches():
            if branch.get("title") == title:
                return jsonschema.Draft202012Validator({"type": "string", **branch})
        self.fault("failure schema", f"no message branch titled {title!r}")
        return None

    def messages(self):
        for message, title in FAILURE_MESSAGES:
            for e in errors_of(self.failure, {"ok": False, "message": message}):
                self.fault(f"failure message {message!r}", e)
            branch = self.message_branch(title)
            if branch is not None and not branch.is_valid(message):
                self.fault("failure schema", f"branch {title!r} does not take {message!r}")
        for message, title in MESSAGES_A_BRANCH_REFUSES:
            branch = self.message_branch(title)
            if branch is not None and branch.is_valid(message):
                self.fault("failure schema", f"branch {title!r} takes {message!r}")

    def source_messages(self):
        """Every text src/ hands whole to a failure document, or to an error
        that reaches one, has a branch other than the catch-all; a text that
        starts a longer message starts a branch's pattern. Auto-tune's own
        errors, and those of the measurements it runs, end in its fallback,
        never in a document."""
        branches = [b for b in self.message_branches() if b.get("title") != "unexpected error"]
        found = 0
        for folder, _, names in os.walk(SOURCES):
            if os.path.basename(folder) == "autotune":
                continue
            for name in names:
                if not name.endswith(".cpp"):
                    continue
                path = os.path.join(folder, name)
                text = open(path, encoding="utf-8").read()
                calls = r'(?:failure_document|Error|start_error =) *\(?\s*"((?:[^"\\]|\\.)*)"\s*([)+;])'
                for literal, after in re.findall(calls, text):
                    if path.endswith("command_line.cpp") or path.endswith("progress_display.cpp"):
                        continue  # help and usage texts, and the terminal line
                    literal = literal.encode().decode("unicode_escape")
                    if literal.startswith(("FFmpeg astats ", "FFmpeg volumedetect ")):
                        continue  # a measurement's: auto-tune falls back
                    found += 1
                    if after == "+":
                        ok = any(literal_prefix(b.get("pattern", "")).startswith(literal)
                                 for b in branches)
                    else:
                        ok = any(jsonschema.Draft202012Validator({"type": "string", **b})
                                 .is_valid(literal) for b in branches)
                    if not ok and (after == "+" or literal):
                        self.fault(path, f"message {literal!r} has no branch in failure.schema.json")
        # The fixed texts of src/base/failure.cpp: a text that ends before
        # its number starts a branch's pattern. The records' fallback logic
        # is no document's message.
        for text in failure_table_texts():
            if text.startswith(("FFmpeg astats ", "FFmpeg volumedetect ", "Auto-tune fallback")):
                continue
            found += 1
            if text.endswith(" "):
                ok = any(literal_prefix(b.get("pattern", "")).startswith(text) for b in branches)
            else:
                ok = any(jsonschema.Draft202012Validator({"type": "string", **b}).is_valid(text)
                         for b in branches)
            if not ok:
                self.fault("base/failure.cpp", f"message {text!r} has no branch in failure.schema.json")
        if found == 0:
            self.fault(SOURCES, "no message text found in the sources")

    def digits(self):
        """The number pattern against the program's own table of digits."""
        with open(os.path.join(SOURCES, "base", "nd_digits.cpp"), encoding="utf-8") as f:
            table = f.read()
        table = table[table.index("kDigitZeros[]"):]
        zeros = [int(z, 16) for z in re.findall(r"0x([0-9A-Fa-f]+)", table[:table.index("};")])]
        if len(zeros) < 60:
            self.fault("nd_digits.cpp", f"only {len(zeros)} runs of digits read")
        digit = set(c for z in zeros for c in range(z, z + 10))
        for z in zeros:
            number = "".join(chr(c) for c in range(z, z + 10))
            request = {"options": {"minSilenceMs": number + "." + chr(z + 5)}}
            if errors_of(self.request, request):
                self.fault("request schema", f"refuses the digits of the run at U+{z:04X}")
            for c in (z - 1, z + 10):
                if c not in digit and unicodedata.category(chr(c)) != "Zs":
                    if not errors_of(self.request, {"options": {"minSilenceMs": "1" + chr(c)}}):
                        self.fault("request schema", f"takes U+{c:04X} as a digit")

    def own_cases(self):
        self.messages()
        self.source_messages()
        self.digits()
        for request in REQUESTS_THAT_PASS:
            for e in errors_of(self.request, request):
                self.fault(f"request {request!r}", e)
        for what, request in REQUESTS_THAT_FAIL:
            if not errors_of(self.request, request):
                self.fault("request schema", f"lets through a {what}: {request!r}")
        for e in errors_of(self.result, RESULT):
            self.fault("the sample result", e)
        for e in errors_of(self.result, changed(["warnings"], [WARNING])):
            self.fault("the sample result with its warning", e)
        for what, document in DOCUMENTS_THAT_FAIL:
            validator = self.result if document.get("ok") is not False else self.failure
            if not errors_of(validator, document):
                self.fault("document schemas", f"let through a {what}")


def failure_table_texts():
    """The texts of the table in src/base/failure.cpp, adjacent literals
    joined."""
    with open(os.path.join(SOURCES, "base", "failure.cpp"), encoding="utf-8") as f:
        table = f.read()
    table = table[table.index("kTexts = {"):]
    table = table[:table.index("};")]
    texts, text = [], None
    for literal, comma in re.findall(r'"((?:[^"\\]|\\.)*)"|(,)', table):
        if comma:
            if text is not None:
                texts.append(text.encode().decode("unicode_escape"))
            text = None
        else:
            text = (text or "") + literal
    if text is not None:
        texts.append(text.encode().decode("unicode_escape"))
    return texts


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
