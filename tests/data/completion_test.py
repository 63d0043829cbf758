#!/usr/bin/env python3
"""The bash completion of tevrin-cli, with bash-completion's own library.

Two ways in: the completion function called as bash calls it (COMP_WORDS,
COMP_CWORD, COMP_LINE, COMP_POINT set; COMPREPLY read back), and an
interactive bash on a pseudo-terminal, where readline inserts the completion
and the shell hands the finished line to a stand-in tevrin-cli that prints
each argument it received.

Usage: completion_test.py COMPLETION_SCRIPT
"""

import os
import pty
import select
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = None
LIBRARY = os.environ.get("BASH_COMPLETION_LIBRARY", "/usr/share/bash-completion/bash_completion")

# A station's folder: definitions in any case, other files, folders with blanks.
FILES = ["a.tvd", "B.TVD", "Mixed.Tvd", "my board.tvd", "notes.txt", "sub dir/inner.tvd", "sub dir/readme.txt",
         "only/x.TvD"]


def make_folder(root):
    for name in FILES:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("")


def reply(folder, words):
    """COMPREPLY for the line of words as typed (quotes and backslashes
    included, as bash hands them over), completing the last one."""
    line = " ".join(words)
    words_array = " ".join(shlex.quote(w) for w in words)
    program = "\n".join([
        "source %s || exit 90" % shlex.quote(LIBRARY),
        "source %s || exit 91" % shlex.quote(SCRIPT),
        "cd %s || exit 92" % shlex.quote(folder),
        "COMP_WORDS=(%s)" % words_array,
        "COMP_CWORD=%d" % (len(words) - 1),
        "COMP_LINE=%s" % shlex.quote(line),
        "COMP_POINT=${#COMP_LINE}",
        "COMPREPLY=()",
        "_tevrin_cli tevrin-cli %s %s" % (shlex.quote(words[-1]), shlex.quote(words[-2])),
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
    ])
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", program], capture_output=True, text=True,
                          timeout=30)
    if done.returncode != 0:
        raise AssertionError("bash ended with %d: %s" % (done.returncode, done.stderr))
    return sorted(line for line in done.stdout.split("\n") if line)


class Shell:
    """An interactive bash on a pseudo-terminal, in folder."""

    LIMIT = 20.0  # seconds for one line to come back; a slow machine takes well under one

    def __init__(self, folder, data_home):
        # The script is found where bash-completion looks for a command's
        # completion on its first Tab, as the package installs it.
        completions = os.path.join(data_home, "bash-completion", "completions")
        os.makedirs(completions)
        os.symlink(SCRIPT, os.path.join(completions, "tevrin-cli"))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "TERM": "dumb",
               "INPUTRC": "/dev/null", "LANG": "C.UTF-8", "XDG_DATA_HOME": data_home}
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.output = b""
        self.send("PS1='$ '; bind 'set bell-style none'; source %s\n" % shlex.quote(LIBRARY))
        # The stand-in program: one line per argument, in angle brackets.
        self.send("tevrin-cli() { printf '<%s>\\n' \"$@\"; }\n")
        self.mark = 0

    def send(self, text):
        os.write(self.fd, text.encode())

    def run(self, typed):
        """Types the text (with its tabs) and Enter; the arguments the line gave."""
        self.mark += 1
        end = "END%d" % self.mark
        self.send(typed + "\n")
        # The echo shows END""1, only the output shows END1.
        self.send("echo END\"\"%d\n" % self.mark)
        start = time.monotonic()
        while (end + "\r\n").encode() not in self.output:
            if time.monotonic() - start > self.LIMIT:
                raise AssertionError("no answer from bash; it showed: %r" % self.output)
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if ready:
                self.output += os.read(self.fd, 65536)
        text = self.output.decode(errors="replace")
        self.output = b""
        lines = text.replace("\r", "").split("\n")
        return [l[1:-1] for l in lines if l.startswith("<") and l.endswith(">")]

    def close(self):
        os.close(self.fd)
        os.waitpid(self.pid, 0)


class CompletionFunction(unittest.TestCase):
    """COMPREPLY of the function for named lines."""

    ROWS = [
        # name, words of the line (the last is completed), the replies
        ("commands", ["tevrin-cli", ""],
         ["--help", "--version", "check", "devices", "fleet", "report", "results", "run", "sockets"]),
        ("run_options", ["tevrin-cli", "run", "--e"], ["--end-on-failure", "--error-report"]),
        ("devices_options", ["tevrin-cli", "devices", "--"], ["--json", "--port"]),
        ("devices_json_takes_no_file", ["tevrin-cli", "devices", "--json", ""], ["--json", "--port"]),
        ("devices_port_takes_a_map", ["tevrin-cli", "devices", "--port", ""], []),
        ("file_with_a_blank_is_one", ["tevrin-cli", "check", "my"], ["my board.tvd"]),
        ("definitions_in_any_case", ["tevrin-cli", "run", ""],
         ["B.TVD", "Mixed.Tvd", "a.tvd", "my board.tvd", "only", "sub dir"]),
        ("mixed_case", ["tevrin-cli", "check", "Mi"], ["Mixed.Tvd"]),
        # A backslash before a blank is taken away by readline only: such
        # words are typed into the interactive shell below.
        ("inside_a_quoted_folder", ["tevrin-cli", "check", "'sub dir/"], ["sub dir/inner.tvd"]),
        ("answers_take_any_file", ["tevrin-cli", "run", "--answers", "n"], ["notes.txt"]),
        ("json_of_run_takes_any_file", ["tevrin-cli", "run", "--json", "'sub dir/r"], ["sub dir/readme.txt"]),
        ("on_or_off", ["tevrin-cli", "run", "--end-on-failure", ""], ["off", "on"]),
        ("operator_is_free_text", ["tevrin-cli", "run", "--operator", ""], []),
        ("unknown_command", ["tevrin-cli", "bogus", ""], []),
        ("run_socket_options", ["tevrin-cli", "run", "--s"],
         ["--serial-variable", "--skip-errors", "--socket", "--station", "--status-lines", "--store"]),
        ("sockets_count_and_no_socket", ["tevrin-cli", "sockets", "--c"], ["--count"]),
        ("sockets_options", ["tevrin-cli", "sockets", "--s"], ["--serial-variable", "--skip-errors", "--station", "--store"]),
        ("define_is_free_text", ["tevrin-cli", "run", "--define", ""], []),
        ("sockets_definitions", ["tevrin-cli", "sockets", "--count", "4", "Mi"], ["Mixed.Tvd"]),
        ("fleet_commands", ["tevrin-cli", "fleet", ""], ["ids", "migrate", "status", "upload"]),
        ("fleet_ids_commands", ["tevrin-cli", "fleet", "ids", ""], ["export", "import"]),
        ("fleet_ids_import_takes_a_file", ["tevrin-cli", "fleet", "ids", "import", "n"], ["notes.txt"]),
        ("fleet_ids_pool_is_free_text", ["tevrin-cli", "fleet", "ids", "import", "notes.txt", ""], []),
        ("fleet_ids_export_writes_a_file", ["tevrin-cli", "fleet", "ids", "export", "boards", "n"], ["notes.txt"]),
        ("fleet_ids_options", ["tevrin-cli", "fleet", "ids", "export", "boards", "--"], ["--fleet"]),
        ("fleet_upload_options", ["tevrin-cli", "fleet", "upload", "--"], ["--fleet", "--store", "--wait"]),
        ("fleet_migrate_takes_the_database", ["tevrin-cli", "fleet", "migrate", "--"], ["--fleet"]),
        ("fleet_store_takes_any_file", ["tevrin-cli", "fleet", "status", "--store", "n"], ["notes.txt"]),
        ("fleet_database_is_free_text", ["tevrin-cli", "fleet", "upload", "--fleet", ""], []),
        ("run_takes_a_fleet", ["tevrin-cli", "run", "--f"], ["--fleet"]),
        ("run_store_takes_any_file", ["tevrin-cli", "run", "--store", "n"], ["notes.txt"]),
        ("results_options", ["tevrin-cli", "results", "--"], ["--json", "--last", "--serial", "--store"]),
        ("results_serial_is_free_text", ["tevrin-cli", "results", "--serial", ""], []),
        ("results_store_takes_any_file", ["tevrin-cli", "results", "--store", "n"], ["notes.txt"]),
        ("report_options", ["tevrin-cli", "report", "--s"], ["--since", "--station", "--store", "--subgroups"]),
        ("report_subgroups", ["tevrin-cli", "report", "--subgroups", ""], ["hour", "runs"]),
        ("report_page_takes_any_file", ["tevrin-cli", "report", "-o", "n"], ["notes.txt"]),
        ("report_day_is_free_text", ["tevrin-cli", "report", "--since", ""], []),
    ]

    def test_rows(self):
        with tempfile.TemporaryDirectory() as folder:
            make_folder(folder)
            for name, words, expected in self.ROWS:
                with self.subTest(name):
                    self.assertEqual(reply(folder, words), sorted(expected))


class InteractiveShell(unittest.TestCase):
    """What readline inserts, as the shell then parses it."""

    ROWS = [
        # name, typed (tabs complete), the arguments the program receives
        ("file_with_a_blank", "tevrin-cli check my\t", ["check", "my board.tvd"]),
        ("folder_with_a_blank", "tevrin-cli check sub\t", ["check", "sub dir/"]),
        ("file_in_a_folder_with_a_blank", "tevrin-cli check sub\tin\t", ["check", "sub dir/inner.tvd"]),
        ("mixed_case", "tevrin-cli run Mi\t", ["run", "Mixed.Tvd"]),
        ("results_file_in_a_folder_with_a_blank", "tevrin-cli run --json sub\tr\t",
         ["run", "--json", "sub dir/readme.txt"]),
        ("devices_option", "tevrin-cli devices --j\t", ["devices", "--json"]),
    ]

    def test_rows(self):
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as data_home:
            make_folder(folder)
            shell = Shell(folder, data_home)
            try:
                for name, typed, expected in self.ROWS:
                    with self.subTest(name):
                        self.assertEqual(shell.run(typed), expected)
            finally:
                shell.close()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    if not os.path.isfile(LIBRARY):
        sys.exit("no bash-completion library at %s (scripts/install-deps installs bash-completion)" % LIBRARY)
    unittest.main(verbosity=2)
