#include "camera/IspEngine/Fennel/IspBoard.h"

#include "camera/board/CSystemConfigurator.h"

namespace {
constinit sIspStreamIds streamIds{};
}

bool IspBoardHasFaceDetection() {
    return CSystemConfigurator::instance &&
           CSystemConfigurator::instance->IsHWBlockSupported(ISP_HW_BLOCK_FACE_DETECTION);
}

const sIspTunable* IspBoardTunables(uint32_t& words) {
    words = 0;
    if (!CSystemConfigurator::instance || !CIspTunableSource::Provider()) {
        return nullptr;
    }
    return CIspTunableSource::Provider()->GetTunableTable(words, 0);
}

sIspStreamIds& IspBoardStreamIds() {
    return streamIds;
}

uint32_t IspBoardStreamIdCheck(uint32_t id) {
    if (id == 0 || !CSystemConfigurator::instance) {
        return 0;
    }
    return CSystemConfigurator::instance->DsIdClrRegCheck(static_cast<uint8_t>(id));
}

void IspBoardStreamIdClear(uint32_t id, uint32_t value) {
    if (id != 0 && CSystemConfigurator::instance) {
        CSystemConfigurator::instance->DsIdClrRegClear(static_cast<uint8_t>(id),
                                                       static_cast<uint8_t>(value & 3));
    }
}
