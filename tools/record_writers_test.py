#!/usr/bin/env python3
"""Holds the writer scan against a small source tree whose writes and reads are known."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_writers  # noqa: E402

HEADER = """
struct sInner {
    int a;
    int b;
    int c;
};
struct sMetaData {
    int top[2];
    sInner inner;
    int listed;
};
"""

SOURCE = """
#include "camera/records/sMetaData.h"
void Write(sMetaData& m, const sMetaData& in) {
    m.inner.a = 1;
    int* p = m.top;
    p[0] = in.inner.b + in.inner.c + in.top[1] + in.listed;
}
"""


class RecordWritersTest(unittest.TestCase):
    def scan(self, source, doc=""):
        with tempfile.TemporaryDirectory() as root:
            for path, text in [("camera/records/sMetaData.h", HEADER),
                               ("camera/abi/host_metadata.h", ""),
                               ("camera/abi/host_metadata_3a.h", ""),
                               ("camera/abi/host_metadata_capture.h", ""),
                               ("camera/abi/host_metadata_isp.h", ""),
                               ("camera/filter.cpp", source),
                               ("docs/camera-data.md",
                                "## Read, but written by nothing yet\n\n" + doc)]:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            fields = record_writers.record_fields(root)
            found = {q: (w, r) for q, w, r in record_writers.scan(root, fields)}
            return found, record_writers.allow_list(root)

    def test_one_member_written_leaves_its_siblings_unwritten(self):
        found, _ = self.scan(SOURCE)
        self.assertEqual(found["sMetaData.inner.a"][0], ["camera/filter.cpp"])
        for sibling in ("sMetaData.inner.b", "sMetaData.inner.c"):
            writers, readers = found[sibling]
            self.assertEqual(writers, [], sibling)
            self.assertEqual(readers, ["camera/filter.cpp"], sibling)

    def test_a_whole_embedded_record_writes_all_its_members(self):
        found, _ = self.scan(SOURCE + "void Clear(sMetaData& m) { m.inner = {}; }\n")
        for member in ("a", "b", "c"):
            self.assertEqual(found["sMetaData.inner." + member][0], ["camera/filter.cpp"])

    def test_a_pointer_into_a_member_array_writes_it(self):
        found, _ = self.scan(SOURCE)
        self.assertEqual(found["sMetaData.top"][0], ["camera/filter.cpp"])

    def test_the_allow_list_takes_each_reason(self):
        _, allowed = self.scan(SOURCE, "- `sMetaData.listed`: its writer is not built yet: the\n"
                                       "  filter's set-up fills it.\n")
        self.assertRegex(allowed["sMetaData.listed"], record_writers.REASON)
        self.assertIn("set-up fills it", allowed["sMetaData.listed"])


if __name__ == "__main__":
    unittest.main()
