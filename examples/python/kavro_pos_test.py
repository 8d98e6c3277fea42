#!/usr/bin/env python3
"""kavro_pos against the real posctl driving its stand-in control (libposctl_fake.so):
values and bytes both ways, by-reference arguments, events, failures. Run by ctest with
KAVRO_TEST_BIN naming the build folder."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavro_pos import PosError, Ref, Session  # noqa: E402

BUILD = os.environ.get("KAVRO_TEST_BIN", ".")


class KavroPosTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kavro-pos-py-")
        cls.env = dict(os.environ)
        cls.env.update({
            "KAVRO_REGISTRY": os.path.join(cls.dir, "registry.reg"),
            "KAVRO_IPC_PREFIX": os.path.basename(cls.dir),
            "POSCTL_CONTROL_POSPRINTER": "PosctlTest.Control",
        })
        subprocess.run([os.path.join(BUILD, "bin", "posreg"), "register",
                        os.path.join(BUILD, "lib", "libposctl_fake.so")],
                       env=cls.env, check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def session(self):
        return Session(os.path.join(BUILD, "bin", "posctl"), self.env)

    def test_bytes_and_numbers_pass_unchanged(self):
        with self.session() as pos:
            dev = pos.open("POSPrinter", "P1")
            for value in (bytes(range(256)), b'"\\"\\', "caf\xe9 \x1b|cA\n", b""):
                self.assertTrue(dev.set("Text", value))
                expected = value.encode("latin-1") if isinstance(value, str) else value
                self.assertEqual(dev.get("Text"), expected)
            self.assertEqual(dev.get("DeviceName"), b"P1")
            self.assertEqual(dev.set("DeviceEnabled", True).code, 103)  # not claimed
            self.assertTrue(dev.claim(1000))
            self.assertTrue(dev.set("DeviceEnabled", True))
            self.assertEqual(dev.get("DeviceEnabled"), 1)
            self.assertTrue(dev.close())

    def test_by_reference_arguments_come_back(self):
        with self.session() as pos:
            dev = pos.open("POSPrinter", "P1")
            data, text = Ref(21), Ref(b"io\x00")
            result = dev.call("DirectIO", 7, data, text)
            self.assertEqual((result.code, result.extended), (0, 7))
            self.assertEqual(data.value, 42)
            self.assertEqual(text.value, b"io\x00!")

    def test_events_are_collected_and_waited_for(self):
        with self.session() as pos:
            dev = pos.open("POSPrinter", "P1")
            dev.call("FireTest", 1, 5)
            self.assertIn("event DataEvent 5", pos.events)
            dev.call("PostTest", 5, 2001)
            self.assertTrue(pos.wait("StatusUpdateEvent"))
            self.assertIn("event StatusUpdateEvent 2001", pos.events)
            self.assertFalse(pos.wait("OutputCompleteEvent", 0))
            # Several devices: each call goes to its own.
            other = pos.open("POSPrinter", "P2")
            self.assertEqual(other.get("DeviceName"), b"P2")
            self.assertEqual(dev.get("DeviceName"), b"P1")

    def test_failures(self):
        with self.session() as pos:
            with self.assertRaisesRegex(PosError, r"open Missing: OPOS_E_NOEXIST \(109\)"):
                pos.open("POSPrinter", "Missing")
            dev = pos.open("POSPrinter", "P1")
            self.assertEqual(dev.release().name, "OPOS_E_NOTCLAIMED")
            with self.assertRaisesRegex(PosError, "unknown name"):
                dev.call("NoSuchMethod")
            # That line ended posctl: later calls say so instead of hanging.
            with self.assertRaisesRegex(PosError, "unknown name"):
                dev.get("DeviceName")


if __name__ == "__main__":
    unittest.main()
