#pragma once

// Prepares, per camera channel, what the host's visual-inertial odometry takes: for each image
// it runs the host's list of key-point operations on the ISP engine into a host-visible output
// buffer with a fixed header, adds a dump of the image, and hands the buffer on. The host gives
// the work as two lists per channel, operations and actions.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/Fennel/CIspOperationResKeyFennel.h"
#include "camera/abi/process_steps.h"
#include "kfx/core/CFilter.h"

class CBuffer;
class CIspEngineClientFennel;
class CISPLogicalDMAManagerFennel;

enum eCIspVioConfigType : uint32_t {
    kVioConfigActionList = 0,
    kVioConfigOperationList = 1,
};

// The host's run-time parameters: 0xFFFFFFFF leaves a value as it is.
struct sCIspCmdChVioRunTimeParam {
    uint8_t header[8];
    uint32_t channel;
    uint32_t frameRate;
    uint32_t keyThreshold;
};

class CVioProc : public CMultiFilter {
public:
    enum eCmd : int32_t {
        kCmdSetConfig = 0,
        kCmdSetParameters = 1,
        kCmdPropertyWrite = 2,
    };

    // `spare` is not used.
    CVioProc(const char* name, CObject* parent, int priority, size_t spare, size_t channels,
             size_t sources, size_t consumers, size_t pools);
    virtual uint32_t ChannelEnableGet(size_t channel) const = 0;

    // Each posts its command and waits: 0, or the post's failure.
    int SetConfig(size_t channel, eCIspVioConfigType type, const void* data, uint32_t length);
    int SetParameters(size_t channel, const sCIspCmdChVioRunTimeParam* params);
    int PropertyWrite(size_t channel, uint32_t property, uint32_t value);

protected:
    // The commands' payloads as the filter's task takes them.
    struct sSetConfigCmd {
        uint64_t channel;
        uint64_t reserved;
        uint32_t type;  // eCIspVioConfigType
        uint32_t length;
        const void* data;
    };
    struct sPropertyWriteCmd {
        uint64_t channel;
        uint8_t flag;  // 1, as posted; not read
        uint32_t property;
        uint32_t value;
    };
    struct sSetEnableCmd {
        uint64_t channel;
        uint32_t value;
    };

    int Post(int32_t id, const void* payload, size_t bytes);
};
static_assert(sizeof(sCIspCmdChVioRunTimeParam) == 20);

class CVioProcFennel : public CVioProc {
public:
    static constexpr size_t kChannels = 8;
    static constexpr size_t kOps = 256;
    static constexpr uint32_t kOpKeyPoint = CIspOperationResKeyFennel::kType;
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    // The trace event of a frame taken, with its kind and class in the host's trace.
    static constexpr uint32_t kTraceInBuffer = 301;
    static constexpr unsigned long kTraceKind = 8;
    static constexpr int kTraceClass = 8;
    static constexpr size_t kMaxBuffers = 7;
    static constexpr uint32_t kParamsOffset = 64;
    static constexpr uint32_t kParamsSize = 512;
    static constexpr uint32_t kBlobOffset = kParamsOffset + kParamsSize;
    static constexpr uint32_t kReserveExtra = 2048;
    // Entries of the host's lists, as far as they are read.
    static constexpr size_t kOpEntryBytes = sizeof(sCIspProcessKeyPointEntry);
    static_assert(kOpEntryBytes == offsetof(sCIspProcessKeyPointEntry, config) +
                                       sizeof(sCIspGeneralProcessGCPrimConf_SnapperResKey));
    static constexpr size_t kOpThresholdsAt = offsetof(sCIspProcessKeyPointEntry, keyThresholds);
    static constexpr size_t kActionEntryBytes = sizeof(sCIspVioActionEntry);
    static constexpr size_t kActionBuffersAt = offsetof(sCIspVioActionEntry, buffers);
    static constexpr size_t kBufferRecordBytes = sizeof(sCIspProcessBufferDescriptor);

    CVioProcFennel(const char* name, CObject* parent, int priority, size_t spare, size_t channels);
    ~CVioProcFennel() override;
    bool Valid() const { return m_valid; }

    // Run in the caller's task; a channel above 7 is refused with -1, and so is a size that
    // would take the output's total past 32 bits.
    int SetBlobSize(size_t channel, uint32_t size);
    int SetReserveSize(size_t channel, uint32_t reserve, uint32_t dump);
    uint32_t GetOutputSize(size_t channel);
    // Taken by the filter's task between two frames: the engine resources are made when the
    // first channel is enabled and freed when the last is disabled, never under a running frame.
    int SetEnable(size_t channel, uint32_t value);
    uint32_t ChannelEnableGet(size_t channel) const override {
        return channel < kChannels ? enable[channel] : 0;
    }
    bool Initialised() const { return initialised; }
    uint32_t FrameRate(size_t channel) const {
        return channel < kChannels ? frameRate[channel] : 0;
    }
    uint32_t KeyThreshold(size_t channel) const {
        return channel < kChannels ? keyThreshold[channel] : 0;
    }
    uint32_t ListLength(size_t channel, eCIspVioConfigType type) const;
    uint64_t FramesDone() const { return m_framesDone; }
    uint64_t FramesTaken() const { return framesTaken; }

    // Header fields of the output buffer.
    struct sOutputHeader {
        uint32_t version;
        uint32_t frameId;
        uint32_t sectionCount;
        uint32_t totalSize;
        uint32_t reserved[4];
        struct {
            uint32_t offset;
            uint32_t size;
        } sections[4];
        uint32_t frameRate;
        uint32_t keyThreshold;
    };

protected:
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long) override { return 0; }
    virtual int FilterStarted() { return 0; }
    virtual int FilterStopped() { return 0; }
    void Started() override { FilterStarted(); }
    void Stopped() override { FilterStopped(); }

private:
    static constexpr int32_t kCmdSetEnable = 3;  // the filter's own: SetEnable in its task
    struct sList {
        uint8_t* data;
        uint32_t length;
    };

    unsigned long CmdSetConfig(size_t channel, uint32_t type, const void* data, uint32_t length);
    bool SectionsFit(size_t channel, uint64_t blob, uint64_t reserve, uint64_t dump) const;
    // What an action with seven descriptors starts its operation with: room for the operation's
    // results, then the key output (the seventh descriptor's address, two words 0x4000000001, 8
    // and the action's key-output line count).
    struct sKeyOutput {
        CIspOperationResKeyFennel::sResult result;
        uint64_t address;
        uint64_t words[2];
        uint16_t eight;
        uint16_t lines;
    };
    bool PostInit();
    void PostDeInit();
    static int ISRVisProcDone(void* context, uint32_t status, uint32_t source, uint32_t request,
                              uint32_t semaphore);
    // An entry of a host list: its bytes, or null when the list does not hold it whole.
    static const uint8_t* Entry(const sList& list, uint32_t index, size_t bytes);
    static uint32_t Count(const sList& list);
    bool CheckAndUpdateAnGlobalOp(size_t channel);
    CIspOperationResKeyFennel* UpdateAnLocalOp(size_t channel, uint32_t position);
    // Writes the channel's key threshold into an entry's thresholds (the list is the filter's
    // own copy).
    void ApplyThreshold(size_t channel, uint8_t* entry) const;
    // `blobBytes`: the blob size the frame took.
    bool RunActions(size_t channel, CBuffer* image, uint32_t plane, CBuffer* out,
                    uint32_t blobBytes);

    CIspEngineClientFennel* engineClient = nullptr;
    uint32_t irqHandle = 0;
    uint8_t* globalPioMem = nullptr;
    uint8_t* localPioMem = nullptr;
    uint32_t pioSize = 0;
    CIspOperationResKeyFennel* globalOps[kOps] = {};
    CIspOperationResKeyFennel* localOps[kOps] = {};
    uint8_t localUpdated[kOps] = {};
    CISPLogicalDMAManagerFennel* dmaMgr[2] = {};
    uint32_t dmaMgrIndex[2] = {};
    CISPLogicalDMAManagerFennel* spareDmaMgr = nullptr;
    uint32_t spareDmaMgrIndex = 0;
    uint32_t reqIndex = 0;
    uint8_t* spareMem = nullptr;
    bool pipelined = false;
    bool initialised = false;
    long opDoneSem[2] = {};
    sList opList[kChannels] = {};
    sList actionList[kChannels] = {};
    // Set in the controller's task while frames run in the filter's: a frame takes them once.
    std::atomic<uint32_t> blobSize[kChannels] = {};
    std::atomic<uint32_t> reserveSize[kChannels] = {};
    std::atomic<uint32_t> dumpSize[kChannels] = {};
    CBuffer* outBuffer = nullptr;
    uint32_t outputSize[kChannels] = {};
    uint32_t enable[kChannels] = {};
    uint32_t frameRate[kChannels] = {};
    uint32_t keyThreshold[kChannels] = {};
    uint64_t m_framesDone = 0;
    // Frames taken since the filter was made, and the ISP time code of the first.
    uint64_t framesTaken = 0;
    uint64_t firstFrameTime = 0;
    bool m_valid = false;
};
