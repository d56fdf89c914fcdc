#include "camera/IspEngine/Fennel/IspBoard.h"

namespace {
constinit sIspStreamIds streamIds{};
}

bool IspBoardHasFaceDetection() {
    CIspBoardView* board = CIspBoardView::Provider();
    return board && board->IsHWBlockSupported(ISP_HW_BLOCK_FACE_DETECTION);
}

const sIspTunable* IspBoardTunables(uint32_t& words) {
    words = 0;
    if (!CIspBoardView::Provider() || !CIspTunableSource::Provider()) {
        return nullptr;
    }
    return CIspTunableSource::Provider()->GetTunableTable(words, 0);
}

sIspStreamIds& IspBoardStreamIds() {
    return streamIds;
}

uint32_t IspBoardStreamIdCheck(uint32_t id) {
    CIspBoardView* board = CIspBoardView::Provider();
    if (id == 0 || !board) {
        return 0;
    }
    return board->DsIdClrRegCheck(static_cast<uint8_t>(id));
}

void IspBoardStreamIdClear(uint32_t id, uint32_t value) {
    if (CIspBoardView* board = CIspBoardView::Provider(); id != 0 && board) {
        board->DsIdClrRegClear(static_cast<uint8_t>(id), static_cast<uint8_t>(value & 3));
    }
}
