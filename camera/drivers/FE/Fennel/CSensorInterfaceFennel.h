#pragma once

// One of this generation's five sensor interfaces and the front-end pipe attached to it. It owns
// its input DMA "SIFDMAIn", its output DMA "SIFDMAOut" and, while a pipe is attached, the pipe's
// thumbnail DMA "ThumbDMAOut".

#include <cstdint>

#include "camera/drivers/FE/CSensorInterface.h"
#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"

class CSensorInterfaceFennel : public CSensorInterface {
public:
    static constexpr uint32_t kInterfaces = 5;
    static constexpr uint32_t kPipes = 4;
    static constexpr uint64_t kWindow0 = 0x2'2B80'0000;
    static constexpr uint64_t kWindow1 = 0x2'2B90'0000;
    static constexpr uint32_t kNoIndex = 0xFF;

    // The register blocks of sensor interface n in the first window.
    static constexpr uint64_t InterfaceAddress(uint32_t n) { return kWindow0 + 0xC000 + 0x88 * n; }
    static constexpr uint64_t InputDMAAddress(uint32_t n) { return kWindow0 + 0x900E8 + 0x48 * n; }
    static uint64_t OutputDMAAddress(uint32_t n);
    static constexpr uint64_t PipeAddress(uint32_t k) { return kWindow0 + 0x10000 + 0x4000 * k; }
    static constexpr uint64_t ThumbDMAAddress(uint32_t k) { return kWindow0 + 0x90680 + 0xE0 * k; }

    // `bank0` and `bank1` are the interface's register blocks in either window.
    CSensorInterfaceFennel(const char* name, CObject* parent, uint64_t bank0, uint64_t bank1);
    ~CSensorInterfaceFennel() override;

    CDMADrv* AttachFEP(unsigned long channel) override;
    void DettachFEP() override;
    void Enable(bool enable, bool second) override;
    void Config(uint16_t width, uint16_t height, eFEPixelFormat format) override;
    void ConfigFEPSrcSize(uint16_t width, uint16_t height) override;
    void Crop(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override;
    void PixelScaleOffsetConfig(uint16_t a, uint16_t b) override;
    void TimeCodeGet(uint32_t* low, uint32_t* high) override;
    void BinConfig(bool bin, uint16_t width, uint16_t height) override;
    void SifDMAPacked(bool packed) override;
    void InputSet(eImageSensorInterface input, unsigned long channel) override;
    CDMADrv* InputDMAGet() const override { return m_input; }
    CDMADrv* OutputDMAGet() const override { return m_output; }
    CDMADrv* ThumbOutputDMAGet() const override { return m_thumb; }
    const sConnectivity* GetConnectivityMapping(unsigned long channel) override;
    void UpdateBandwidth(uint32_t a, uint32_t b) override;
    void ThumbConfig(bool enable, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                     bool flag) override;
    void ThumbDownScaleSet(uint16_t h, uint16_t v) override;
    void PreClipSet(const uint16_t* first, const uint16_t* second, uint16_t count,
                    uint32_t value) override;
    void PDMSetParams(const PDMParams& params) override;
    void SifrSplitConfig(bool on, uint16_t position) override;
    void EnableFEPDualBankWr(bool on) override { m_dualBank = on; }
    void GetConfigInfo(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) override;

    // kNoIndex when the construction address named no sensor interface.
    uint32_t Index() const { return m_index; }
    bool PipeAttached() const { return m_pipe[0].valid(); }

private:
    // Reads the first pipe block's word, changes it, and writes it to the first block and, in
    // dual-bank mode, to the second.
    template <typename Change>
    void PipeModify(uint32_t offset, Change change);
    void PipeWrite(uint32_t offset, uint32_t value, bool both);

    uint32_t m_index = kNoIndex;
    uint64_t m_bankAddress[2];
    CDMADrvFennelSrc* m_input = nullptr;
    CDMADrvFennelDst* m_output = nullptr;
    CDMADrvFennelDst* m_thumb = nullptr;
    RegisterBlock m_pipe[2];
    bool m_dualBank = false;
};
