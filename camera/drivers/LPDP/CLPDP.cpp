/*
 * Checks the receiver's current trims and keeps them in m_iTrim; no register is written here, as
 * the derived receiver applies them when it starts a PHY group.
 */
#include "camera/drivers/LPDP/CLPDP.h"

#include "kfx/core/log.h"

namespace {

bool ValidTrim(uint32_t value) {
    return value >= 1 && value <= 15;
}

}  // namespace

int CLPDP::ReceiverTuningSet(const uint32_t* values, uint32_t count) {
    if (values == nullptr) {
        KFX_ERROR("%s: %s: Invalid NULL tuning param", Name(), __func__);
        return 1;
    }
    if (count == 0) {
        KFX_WARN("%s: %s: Not enough tuning values for each PHY RX, expect %lu got %u", Name(),
                 __func__, static_cast<unsigned long>(kPhyGroupCount), count);
        return 1;
    }
    if (count > kPhyGroupCount) {
        KFX_WARN("%s: %s: Number of tuning values exceed supported max %lu", Name(), __func__,
                 static_cast<unsigned long>(kPhyGroupCount));
    }
    int result = 0;
    if (ValidTrim(values[0])) {
        m_iTrim[0] = values[0];
    } else {
        KFX_ERROR("%s: %s: Illegal LPDP iTrim value: 0x%x", Name(), __func__, values[0]);
        result = 1;
    }
    // One value serves both groups, so {5} stores 5 and 5. With {0, 9} the first group keeps its
    // old trim, the second takes 9, and the result is still 1.
    const uint32_t second = count == 1 ? values[0] : values[1];
    if (!ValidTrim(second)) {
        KFX_ERROR("%s: %s: Illegal LPDP iTrim value: 0x%x", Name(), __func__, second);
        return 1;
    }
    m_iTrim[1] = second;
    return result;
}
