/*
 * Runs argmax reductions on worker tasks. Submit takes a free index from a mutex-guarded pool,
 * copies the request into the job of that index and posts it to the chosen worker. The job's
 * Processor then looks up the operation, which checks the shapes and element types and walks the
 * output tensor, scanning one line of the input for each output element. JobDone afterwards frees
 * the index and calls the requester's callback. The master must exist before jobs are submitted,
 * and it publishes itself in a static pointer through which the reduction finds the profiler.
 */
#include "neural/softwareEngine/CNxrSwEngineMaster.h"

#include <cstdio>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/containers.h"
#include "neural/common/nxr_assert.h"
#include "neural/common/system_utils.h"

constinit CNxrSwEngineMaster* CNxrSwEngineMaster::pInstance_ = nullptr;

namespace {

// The position of a name is the node number that ArgmaxOp passes to startNode and stopNode, so the
// order here and the numbers there must change together.
struct sSweProfileNodeDesc {
    static constexpr const char* names[3] = {"amaxStart", "amaxOutloop", "amaxInnerloop"};
};

[[noreturn]] void Stop(const char* message) {
    CLogger::Error("ERR: ", "swe", __LINE__, "%s\n", message);
    NXR_ASSERT(false && "software engine");
}

template <typename T>
T Load(const uint8_t* p) {
    T value;
    // Copying the bytes lets p have any alignment; a cast to T* would need an aligned address.
    std::memcpy(&value, p, sizeof(T));
    return value;
}

}  // namespace

// ---- Tensors -----------------------------------------------------------------------------------

namespace swe {

TensorIterator::TensorIterator(uint8_t* data, const sCZneCmdProgramTensorShapeType& shape)
    : m_base(data), m_current(data), m_shape(shape) {}

void TensorIterator::set(const TensorIndex& index) {
    NXR_ASSERT(m_shape.numDims >= 1 && m_shape.numDims <= kMaxTensorDims);
    m_index = index;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < m_shape.numDims; i++)
        offset += index.coordinates[i] * m_shape.strides[i];
    m_current = m_base + offset;
}

// Steps dimension 0 and carries into the next dimension when an extent is reached. With extents
// {3, 2} and strides {4, 12}, the step from (2, 0) at byte 8 goes to 12, back by 3 * 4 to 0, then
// on by 12 to (0, 1).
void TensorIterator::next() {
    m_index.coordinates[0]++;
    m_current += m_shape.strides[0];
    // The last dimension is never wrapped: its coordinate runs up to its extent, which is the
    // position that end() builds.
    for (uint32_t d = 0; d + 1 < m_shape.numDims && d < kMaxTensorDims - 1; d++) {
        if (m_index.coordinates[d] != m_shape.extents[d])
            break;
        // The product is formed in 64 bits, since extent times stride can exceed 32 bits.
        m_current -= uint64_t{m_shape.extents[d]} * m_shape.strides[d];
        m_index.coordinates[d] = 0;
        m_current += m_shape.strides[d + 1];
        m_index.coordinates[d + 1]++;
    }
}

}  // namespace swe

swe::TensorIterator CZneTensor::begin() const {
    return swe::TensorIterator(m_data, m_shape);
}

swe::TensorIterator CZneTensor::end() const {
    NXR_ASSERT(m_shape.numDims >= 1 && m_shape.numDims <= kMaxTensorDims);
    swe::TensorIterator it(m_data, m_shape);
    swe::TensorIndex index;
    // One past the last dimension with the other coordinates 0: extents {3, 2} and strides {4, 12}
    // give byte 24, where next() arrives after the sixth element. An extent of 0 here makes end()
    // equal begin(), so the walk is empty.
    index.coordinates[m_shape.numDims - 1] = m_shape.extents[m_shape.numDims - 1];
    it.set(index);
    return it;
}

// ---- The reduction -----------------------------------------------------------------------------

namespace swe {

// T is the input's element type and U the type in which the winning index is stored. The output's
// coordinates select the input line, so both shapes use the same dimension order, and the output
// normally has extent 1 along the axis.
template <typename T, typename U>
void ArgmaxOp(const CZneTensor& input, const CZneTensor& output, uint32_t axis) {
    // Without a master the reduction still runs, just unprofiled; Profiler() would assert in that
    // case.
    CProfileUtility* profiler =
        CNxrSwEngineMaster::pInstance_ ? CNxrSwEngineMaster::Profiler() : nullptr;
    if (profiler)
        profiler->startNode(0);
    NXR_ASSERT(axis < kMaxTensorDims);
    const uint32_t n = input.shape().extents[axis];
    const uint32_t s = input.shape().strides[axis];
    if (sizeof(T) == 4 && s % 4 != 0)
        Stop("reduce stride not a multiple of base type size");
    if (profiler)
        profiler->startNode(1);
    const uint32_t outputDim = output.shape().numDims;
    for (TensorIterator out = output.begin(), end = output.end(); !(out == end); out.next()) {
        NXR_ASSERT(axis < outputDim);
        TensorIndex at = out.index();
        // Starts at the head of the input line. For the 3x2 u32 input with strides {4, 12} reduced
        // along axis 0, output (0, 1) starts at byte 12 and reads 8, 2, 8, giving index 0.
        at.coordinates[axis] = 0;
        TensorIterator in(input.data(), input.shape());
        in.set(at);
        if (profiler)
            profiler->startNode(2);
        T best;
        // Tells float from uint32_t, both 4 bytes wide: 0.5 survives the cast to float but becomes
        // 0 as an integer.
        if constexpr (sizeof(T) == 4 && static_cast<T>(0.5) == 0.5) {
            uint32_t bits = 0x00800000;
            std::memcpy(&best, &bits, 4);
        } else {
            best = 0;
        }
        uint32_t bestIndex = 0;
        const uint8_t* p = in.pointer();
        for (uint32_t i = 0; i < n; i++, p += s) {
            const T v = Load<T>(p);
            // The strict comparison keeps the lowest index among equal maxima: 3, 7, 7, 1 gives 1.
            if (v > best) {
                best = v;
                bestIndex = i;
            }
        }
        if (profiler)
            profiler->stopNode(2);
        // For the float variant the index is stored as a float number, not as integer bits;
        // indices up to 2^24 are exact.
        const U value = static_cast<U>(bestIndex);
        std::memcpy(out.pointer(), &value, sizeof(U));
    }
    if (profiler) {
        profiler->stopNode(1);
        profiler->stopNode(0);
    }
}

// The header only declares the template, so these instantiations are the ones other sources can
// link against. They match the type pairs that Compute accepts.
template void ArgmaxOp<int8_t, uint32_t>(const CZneTensor&, const CZneTensor&, uint32_t);
template void ArgmaxOp<uint8_t, uint32_t>(const CZneTensor&, const CZneTensor&, uint32_t);
template void ArgmaxOp<uint32_t, uint32_t>(const CZneTensor&, const CZneTensor&, uint32_t);
template void ArgmaxOp<float, float>(const CZneTensor&, const CZneTensor&, uint32_t);

int OpReduce::Compute(const CNxrSwEngineJob::Config& req) {
    NXR_ASSERT(req.numTensors == 2);
    const auto* params = static_cast<const CNxrSwEngineJob::sReduceParams*>(req.params);
    if (!params || params->numAxes != 1)
        Stop("Reduce operaation only on 1 axes");
    // Bounds the axis by the input's rank; with the equal ranks required next, it is valid for the
    // output too.
    if (params->axis >= req.input.shape().numDims)
        Stop("Invalid axes");
    if (req.output.shape().numDims != req.input.shape().numDims)
        Stop("input/output dimension should be equal");
    const uint16_t in = req.input.type(), out = req.output.type();
    if (in == kElementS8 && out == kElementU32)
        ArgmaxOp<int8_t, uint32_t>(req.input, req.output, params->axis);
    else if (in == kElementU8 && out == kElementU32)
        ArgmaxOp<uint8_t, uint32_t>(req.input, req.output, params->axis);
    else if (in == kElementU32 && out == kElementU32)
        ArgmaxOp<uint32_t, uint32_t>(req.input, req.output, params->axis);
    else if (in == kElementF32 && out == kElementF32)
        ArgmaxOp<float, float>(req.input, req.output, params->axis);
    else
        Stop("unsuppoorted reduce data types");
    return 0;
}

}  // namespace swe

// ---- Jobs and the master -----------------------------------------------------------------------

namespace {
using Operation = int (*)(const CNxrSwEngineJob::Config&);
// Processor picks from this table by position, so entry 0 has to stay the reduction.
constexpr Operation kOperations[] = {&swe::OpReduce::Compute};
}  // namespace

CNxrSwEngineJob::CNxrSwEngineJob(const char* name, CObject* parent, CJob::Completion completion,
                                 void* master, uint32_t index)
    : CJob(name, parent, completion, master, index) {
    config.index = index;
}

// A kind other than 1 runs no operation and still returns 0.
int CNxrSwEngineJob::Processor() {
    if (config.kind == 1)
        kOperations[0](config);
    return 0;
}

CNxrSwEngineMaster::CNxrSwEngineMaster(const sNxrSwEngineConfig& config) : m_config(config) {
    NXR_ASSERT(config.numWorkers <= (8));
    for (uint32_t i = 0; i < config.numWorkers; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "worker%u", i);
        pWorkers_[i] = new CJobTask(name, nullptr, 60 + 4 * static_cast<int>(i), config.pipeDepth,
                                    config.jobSlots, 16384);
        NXR_ASSERT(pWorkers_[i]);
    }
    for (uint32_t i = 0; i < kJobs; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "job%u", i);
        m_jobs[i] = new CNxrSwEngineJob(name, nullptr, &JobDone, this, i);
        NXR_ASSERT(m_jobs[i]);
    }
    pIndex_ = new CIndexPool(kJobs);
    NXR_ASSERT(nullptr != pIndex_);
    // The resource pool must exist before the master is built, otherwise the handle is 0 and the
    // next assertion fires.
    m_poolMutex = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
    NXR_ASSERT(m_poolMutex);
    pProfiler_ = new CProfileUtility(sSweProfileNodeDesc::names, 3);
    NXR_ASSERT(!pInstance_);
    // Published last, once the profiler exists, because Profiler() reads it through this pointer.
    // The assertion before it permits one master at a time.
    pInstance_ = this;
}

CNxrSwEngineMaster::~CNxrSwEngineMaster() {
    delete pProfiler_;
    for (CNxrSwEngineJob*& job : m_jobs) {
        delete job;
        job = nullptr;
    }
    if (m_poolMutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_poolMutex);
    NXR_ASSERT(pIndex_);
    delete pIndex_;
    for (CJobTask*& worker : pWorkers_) {
        delete worker;
        worker = nullptr;
    }
    pInstance_ = nullptr;
}

CProfileUtility* CNxrSwEngineMaster::Profiler() {
    NXR_ASSERT(pInstance_);
    NXR_ASSERT(pInstance_->pProfiler_);
    return pInstance_->pProfiler_;
}

uint32_t CNxrSwEngineMaster::freeJobs() const {
    return static_cast<uint32_t>(kJobs - pIndex_->InUse());
}

// The copy is shallow: params and the tensors' data must stay alive until the done callback has
// run.
bool CNxrSwEngineMaster::Submit(uint32_t worker, const CNxrSwEngineJob::Config& config) {
    if (worker >= m_config.numWorkers || !pWorkers_[worker])
        return false;
    // The lock covers the index pool alone. Once an index is taken, its job belongs to this caller
    // until ReturnJob.
    kfx::os::ResourceLock(m_poolMutex);
    const size_t index = pIndex_->Get();
    kfx::os::ResourceUnlock(m_poolMutex);
    if (index == CIndexPool::kNone)
        return false;
    CNxrSwEngineJob* job = m_jobs[index];
    job->config = config;
    // The assignment above overwrote the job's index with the caller's, and JobDone frees whatever
    // index stands here.
    job->config.index = static_cast<uint32_t>(index);
    return pWorkers_[worker]->Post(job) == 0;
}

void CNxrSwEngineMaster::ReturnJob(uint32_t index) {
    NXR_ASSERT(index < count_);
    kfx::os::ResourceLock(m_poolMutex);
    const int rc = pIndex_->Return(index);
    kfx::os::ResourceUnlock(m_poolMutex);
    NXR_ASSERT(rc == 0);
}

void CNxrSwEngineMaster::JobDone(void* master, CJob* rawJob, uint64_t, int) {
    NXR_ASSERT(rawJob);
    auto* self = static_cast<CNxrSwEngineMaster*>(master);
    NXR_ASSERT(self);
    auto* job = static_cast<CNxrSwEngineJob*>(rawJob);
    // Copied before the index is freed, since another Submit may then refill this job at once. As
    // the index is returned first, the callback already sees the job as free.
    const CNxrSwEngineJob::Config c = job->config;
    self->ReturnJob(c.index);
    if (c.done)
        c.done(0, c.block, c.user1, c.user2);
}
