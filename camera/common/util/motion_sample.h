// A motion sample as the host's motion entry, shared by the lens control's stabiliser record and
// the capture's motion section.
#pragma once

struct sMotionDataMeta;
struct sCIspMotionDataSample;

// Fills the host's 100-byte entry for one sample: its times and kind, and the values of its kind
// in the host's fixed point (Q30 attitudes, Q16 vectors and rates). An unknown kind keeps only the
// times and kind.
void MotionSampleToHost(const sMotionDataMeta& meta, sCIspMotionDataSample* out);
