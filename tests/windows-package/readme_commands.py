"""The Windows README's commands (packaging/windows/README.txt, the zip's
README.txt) stay true and in step with the manual (README.md): the same
NSSM lines in both; the service's settings given to the service alone, each
variable one argument however the line is split; the log rotated while the
server runs; the session key from the system's cryptographic generator; the
ODBC driver the server really uses by default.
Usage: readme_commands.py"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
MANUAL = "README.md"
WINDOWS = "packaging/windows/README.txt"


def commands(text):
    """The lines of the indented blocks: what a reader copies."""
    return [line.strip() for line in text.splitlines() if line.startswith("    ") and line.strip()]


def install_block(text):
    """The indented block that installs the service, from `nssm install` on."""
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("    nssm install ")), len(lines))
    block = []
    for line in lines[start:]:
        if not line.startswith("    "):
            break
        block.append(line.strip())
    return block


def without_comment(command):
    """A command without the trailing comment the manual puts beside it."""
    return re.sub(r"\s+#[^'\"]*$", "", command)


def windows_args(line):
    """A command line split the way a Windows program's C runtime splits it
    (NSSM's among them): blanks separate, double quotes group, a backslash
    escapes a quote."""
    args, arg, quoted, i, started = [], "", False, 0, False
    while i < len(line):
        c = line[i]
        if c == "\\" and line[i + 1:i + 2] == '"':
            arg, i, started = arg + '"', i + 2, True
            continue
        if c == '"':
            quoted, started = not quoted, True
        elif c in " \t" and not quoted:
            if started:
                args.append(arg)
            arg, started = "", False
        else:
            arg, started = arg + c, True
        i += 1
    if started:
        args.append(arg)
    return args


def nssm_settings(lines):
    """{parameter: [values]} of the `nssm set tavin-web ...` lines."""
    settings = {}
    for line in lines:
        args = windows_args(line)
        if args[:3] == ["nssm", "set", "tavin-web"] and len(args) > 3:
            settings[args[3]] = args[4:]
    return settings


def environment_problems(values):
    names = [v.partition("=")[0] for v in values]
    if sorted(names) != ["CONN_STR", "SESSION_HASH_KEY"]:
        return ["AppEnvironmentExtra's arguments, split as Windows splits them, name %s "
                "(quote each variable whole: CONN_STR's 'user id' holds a space)" % names]
    conn = dict(v.partition("=")[::2] for v in values)["CONN_STR"]
    if "user id=" not in conn:
        return ["CONN_STR in AppEnvironmentExtra has no 'user id=': %r" % conn]
    return []


def main():
    manual = (ROOT / MANUAL).read_text(encoding="utf-8")
    windows = (ROOT / WINDOWS).read_text(encoding="utf-8")
    nssm = {name: install_block(text) for name, text in ((MANUAL, manual), (WINDOWS, windows))}
    settings = nssm_settings(nssm[WINDOWS])
    driver = re.search(r'"(ODBC Driver \d+ for SQL Server)"',
                       (ROOT / "lib/sql/conn_string.cpp").read_text(encoding="utf-8")).group(1)
    key_lines = {name: [without_comment(c) for c in commands(text) if "RandomNumberGenerator" in c]
                 for name, text in ((MANUAL, manual), (WINDOWS, windows))}

    problems = []
    if nssm[MANUAL] != nssm[WINDOWS]:
        problems.append("the NSSM lines of %s and %s differ:\n  %s\n  ---\n  %s"
                        % (MANUAL, WINDOWS, "\n  ".join(nssm[MANUAL]), "\n  ".join(nssm[WINDOWS])))
    rules = [
        ("installs tavin-web.exe", any(re.fullmatch(r"nssm install tavin-web \S+\\tavin-web\.exe", c) for c in nssm[WINDOWS])),
        ("sets the site folder (AppDirectory)", len(settings.get("AppDirectory", [])) == 1),
        ("logs standard error to a file (AppStderr)", len(settings.get("AppStderr", [])) == 1),
        ("rotates the log (AppRotateFiles 1)", settings.get("AppRotateFiles") == ["1"]),
        ("rotates it while the server runs (AppRotateOnline 1)", settings.get("AppRotateOnline") == ["1"]),
        ("sets the settings for the service alone (AppEnvironmentExtra, not AppEnvironment, which replaces "
         "the whole environment)", "AppEnvironmentExtra" in settings and "AppEnvironment" not in settings),
        ("makes the session key with RandomNumberGenerator, the same line in both READMEs",
         len(key_lines[WINDOWS]) == 1 and key_lines[WINDOWS] == key_lines[MANUAL]),
        ("never makes a key with Get-Random",
         not any("Get-Random" in c for text in (manual, windows) for c in commands(text))),
        ("names the ODBC driver the server uses by default (%s)" % driver, driver in windows and driver in manual),
        ("names the Windows time zone and TZ's own form as the manual does",
         all("SE Asia Standard Time" in t and "TZ=ICT-7" in t for t in (windows, manual))),
    ]
    problems += ["%s does not: %s" % (WINDOWS, what) for what, ok in rules if not ok]
    problems += environment_problems(settings.get("AppEnvironmentExtra", []))
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("%s: %d NSSM lines as in %s; rotation, environment, key, driver and time zone checked"
              % (WINDOWS, len(nssm[WINDOWS]), MANUAL))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
