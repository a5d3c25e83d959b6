"""The answer a root test harness gives to a request its test (another user) wrote.

The test takes the answer, and removes it, as soon as its name appears, so it must appear whole
and already the test user's: it is written aside, handed over, then renamed into place."""
import os
from pathlib import Path


def give_answer(control: Path, name: str, answer: str, uid: int, gid: int) -> None:
    part = control / f".{name}.done.part"
    part.write_text(answer)
    os.chown(part, uid, gid)
    part.replace(control / f"{name}.done")
