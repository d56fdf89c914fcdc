/*
 * Ties a simulated image sensor to the sensor interface that receives its frames, and supplies the
 * pools, output pipe and sink a capture channel needs in a test. A link polls the sensor on the
 * simulated clock and has the interface follow, re-time or stop accordingly. A linked sensor also
 * sits on a directly attached bus, through which a sensor driver can reach it. The channel's
 * buffers are created together, bound to a camera by pointer, and can be counted back in
 * afterwards.
 */
#include "tests/lumen/capture/capture_rig.h"

#include <algorithm>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/records/sMetaData.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CPipe.h"
#include "tests/isp/IspBench.h"

namespace capture_rig {

SensorLink::SensorLink(sim::Clock& clock, sim::camera::ImageSensor& sensor,
                       sim::camera::SensorInterfaces& interfaces, unsigned n)
    : m_clock(clock), m_sensor(sensor), m_interfaces(interfaces), m_n(n) {
    m_next = m_clock.After(kPoll, [this] { Poll(); });
}

// Each poll schedules the next with a callback that captures this object, so the pending one must
// be cancelled before the object goes.
SensorLink::~SensorLink() {
    m_clock.Cancel(m_next);
}

void SensorLink::Poll() {
    const bool streaming = m_sensor.Streaming() && !m_sensor.frames().empty();
    // A sensor stopped and started again between two looks begins its frames where it started
    // again, not where the last stream's would have fallen: the interface's frames follow.
    const sim::Time newest = streaming ? m_sensor.frames().back().start : 0;
    // With a period of 100 and a last start of 1000, a newest start of 1000 or 1100 is regular,
    // while 1130 means the frames have shifted.
    const bool moved =
        m_streaming && streaming && newest != m_lastStart && newest != m_lastStart + m_period;
    m_lastStart = newest;
    // Loaded once, so the lead compared, applied and remembered in this poll is the same value
    // even if it changes meanwhile.
    const sim::Time lead = m_lead.load();
    if (streaming && (!m_streaming || m_sensor.frames().back().period != m_period || moved ||
                      lead != m_appliedLead)) {
        // The interface's frames begin as the sensor's do, a moment after, and are as long. The
        // active lines take nine tenths (or the share set) of the stream's first frame: a longer
        // frame adds blanking.
        const sim::camera::ImageSensor::Frame& last = m_sensor.frames().back();
        // Fixed at the stream's first frame: with nine tenths, a period of 1000 gives 900 active.
        // A later frame of 1500 keeps 900, and one of 800 is cut to 720 below.
        if (!m_streaming) {
            m_active = last.period * m_activeTenths / 10;
            m_starts++;
        }
        m_period = last.period;
        m_appliedLead = lead;
        // A frame shorter than that (a stream that started behind a long leader) is all but
        // its share of blanking active lines.
        m_interfaces.Follow(m_n, last.start + last.period + kLag - lead,
                            {last.period, std::min(m_active, last.period * m_activeTenths / 10)});
    } else if (!streaming && m_streaming) {
        m_interfaces.Stop(m_n);
    }
    // Updated last, because the branches above compare with the state of the previous poll.
    m_streaming = streaming;
    m_next = m_clock.After(kPoll, [this] { Poll(); });
}

LinkedSensor::LinkedSensor(sim::Clock& clock, const sim::camera::ImageSensorProfile& profile,
                           sensor_rig::Board& board, sim::camera::SensorInterfaces& interfaces,
                           unsigned n)
    : model(std::make_unique<sim::camera::ImageSensor>(clock, profile, board.Supplies(),
                                                       &board.Clock())),
      link(std::make_unique<SensorLink>(clock, *model, interfaces, n)),
      bus(std::make_unique<sensor_rig::DirectBus>()) {
    bus->Attach(0x10, *model);
}

// Ends the bus and the polling but keeps the model, which both of them refer to.
void LinkedSensor::Unlink() {
    bus.reset();
    link.reset();
}

CImageSensor* AttachImx403(CSMBusController* bus, const char* name, uint32_t index) {
    return CImageSensorIMX403::IsAttached(bus, name, nullptr, nullptr, 0, index);
}

// A failed module info read is returned as it is, and the output level is then left unset.
int SensorReady(CImageSensor& sensor) {
    const int info = sensor.ModuleInfoGet();
    return info != 0 ? info : sensor.SensorHsOutputLevelSet(0xFFFF);
}

ChannelBuffers::ChannelBuffers(isp::testing::IspBench& bench, size_t rawBytes, size_t rawCount,
                               size_t metaCount, size_t hostBytes)
    : rawBuffers(rawCount), metaBuffers(metaCount) {
    const size_t rawSize[] = {rawBytes};
    const size_t align[] = {64};
    // The length is computed from the same count, sizes and alignments the pool is built with, so
    // the memory taken from the bench matches its layout.
    const size_t length = CBufferPoolStatic::PoolSizeGet(rawBuffers, 1, rawSize, align);
    raw = new CBufferPoolStatic("ICRaw", nullptr, bench.TestMemory(length), length, rawBuffers, 1,
                                rawSize, align, nullptr);
    const size_t metaSize[] = {sizeof(sMetaData)};
    const size_t none[] = {0};
    meta = new CBufferPoolStatic("ICMeta", nullptr, metaBuffers, 1, metaSize, none, nullptr);
    const size_t hostSize[] = {hostBytes};
    host = new CBufferPoolStatic("ICHostMeta", nullptr, metaBuffers, 1, hostSize, none, nullptr);
    out = new CPipe("ICOut", nullptr, 8);
}

ChannelBuffers::~ChannelBuffers() {
    delete out;
    delete raw;
    delete meta;
    delete host;
}

// Stops at the first failure and returns its code; bindings already made stay in place. Ownership
// stays here, as the destructor deletes all four objects.
int ChannelBuffers::Bind(CICBase& camera, uint64_t channel) {
    int rc = camera.BindBufferPool(channel, 0, kICPoolRaw, raw);
    if (rc == 0)
        rc = camera.BindBufferPool(channel, 0, kICPoolMeta, meta);
    if (rc == 0)
        rc = camera.BindBufferPool(channel, 0, kICPoolHostMeta, host);
    if (rc == 0)
        rc = camera.BindOutput(channel, 0, kICOutputMain, out);
    return rc;
}

// The host pool is compared with the metadata count because both were created with it. One buffer
// still held elsewhere makes this false.
bool ChannelBuffers::AllBack() const {
    return raw->BufferInPoolGet() == rawBuffers && meta->BufferInPoolGet() == metaBuffers &&
           host->BufferInPoolGet() == metaBuffers;
}

// The input is bound before the start, and a failing step skips the rest.
int StartSink(CFilter& sink, CPipe& in) {
    int rc = sink.Spawn(4096, 0, nullptr);
    if (rc == 0)
        rc = sink.BindInput(0, &in);
    if (rc == 0)
        rc = sink.Start();
    return rc;
}

}  // namespace capture_rig
