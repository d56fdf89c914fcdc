#include "camera/flow/services/CProcWindowService.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kfx/os/heap.h"

namespace {

struct sF {
    float x, y, w, h;
};

// One crop step of the chain from the S1 frame outwards: crop k, its input size n (-1 for a crop
// whose output is its own size).
struct sStep {
    int crop;
    int size;
};

struct sChain {
    sStep step[4];
    size_t n = 0;
    void Add(int crop, int size) { step[n++] = {crop, size}; }
};

// The steps from the S1 frame out to domain d; false for a domain without a frame.
bool ChainOf(uint32_t d, const sProcWindowRectDatabase& db, sChain* c) {
    const bool vision = db.visionConfig == 1;
    switch (d) {
    case 4:
    case 5:
        return true;
    case 6:
        c->Add(3, 2);
        return true;
    case 7:
        if (db.cascade)
            c->Add(3, 2);
        c->Add(4, 3);
        return true;
    case 8:
        c->Add(5, 4);
        return true;
    case 9:
        c->Add(6, -1);
        return true;
    case 10:
        c->Add(7, -1);
        return true;
    case 11:
        c->Add(8, 7);
        return true;
    case 12:
        c->Add(9, 8);
        return true;
    case 13:
        if (db.depthConfig == 0 && vision)
            c->Add(3, 2);
        c->Add(10, 9);
        return true;
    case 14:
        if (db.depthConfig == 1) {
            if (vision)
                c->Add(3, 2);
        } else {
            if (vision)
                c->Add(3, 2);
            c->Add(10, 9);
        }
        c->Add(11, 10);
        return true;
    case 16:
    case 17:
        if (vision)
            c->Add(3, 2);
        c->Add(12, 11);
        if (d == 17)
            c->Add(13, 12);
        return true;
    default:
        return false;
    }
}

float Ratio(float num, float den) {
    return den != 0 ? num / den : 0.0f;
}

// Out of crop k's output frame into its parent.
void Up(sF& r, const sBTRect& crop, const sProcWindowSizeEntry* size) {
    if (size) {
        const float sx = Ratio(float(crop.width), float(size->width));
        const float sy = Ratio(float(crop.height), float(size->height));
        r.x *= sx, r.w *= sx, r.y *= sy, r.h *= sy;
    }
    r.x += float(crop.x);
    r.y += float(crop.y);
}

// Into crop k's output frame from its parent: subtract, clamp, cut to the crop, scale.
void Down(sF& r, const sBTRect& crop, const sProcWindowSizeEntry* size) {
    r.x = std::max(r.x - float(crop.x), 0.0f);
    r.y = std::max(r.y - float(crop.y), 0.0f);
    r.w = std::min(r.w, float(crop.width) - r.x);
    r.h = std::min(r.h, float(crop.height) - r.y);
    if (size) {
        const float sx = Ratio(float(size->width), float(crop.width));
        const float sy = Ratio(float(size->height), float(crop.height));
        r.x *= sx, r.w *= sx, r.y *= sy, r.h *= sy;
    }
}

int32_t Nearest(float v) {
    return static_cast<int32_t>(std::lround(v));
}

}  // namespace

CProcWindowService::CProcWindowService(const char* name, CObject* parent, size_t channels,
                                       size_t history)
    : CObject(name, parent), m_channels(channels), m_history(history) {
    m_channel = static_cast<sChannel*>(_kfxCalloc(channels, sizeof(sChannel)));
    for (size_t c = 0; m_channel && c < channels; c++) {
        m_channel[c].history = static_cast<sProcWindowRectDatabase*>(
            _kfxCalloc(history, sizeof(sProcWindowRectDatabase)));
        FlushData(c);
    }
    instance = this;
    IProcWindows::instance = this;
}

CProcWindowService::~CProcWindowService() {
    for (size_t c = 0; m_channel && c < m_channels; c++)
        _kfxFree(m_channel[c].history);
    _kfxFree(m_channel);
    if (instance == this)
        instance = nullptr;
    if (IProcWindows::instance == this)
        IProcWindows::instance = nullptr;
}

void CProcWindowService::FlushData(size_t channel) {
    if (!m_channel || channel >= m_channels)
        return;
    sChannel& c = m_channel[channel];
    c.historyMode = 0;
    c.next = 0;
    c.live = {};
    for (size_t i = 0; c.history && i < m_history; i++) {
        c.history[i] = {};
        c.history[i].id = kProcWindowUnusedId;
    }
}

const sProcWindowRectDatabase* CProcWindowService::Select(size_t channel, uint32_t id) const {
    if (!m_channel || channel >= m_channels)
        return nullptr;
    const sChannel& c = m_channel[channel];
    if (!c.historyMode || !c.history)
        return &c.live;
    const size_t newest = (c.next + m_history - 1) % m_history;
    for (size_t i = 0; i < m_history; i++) {
        const size_t at = (newest + m_history - i) % m_history;
        if (c.history[at].id == id)
            return &c.history[at];
    }
    if (static_cast<int32_t>(c.history[newest].id - 32) < static_cast<int32_t>(id))
        return &c.history[newest];
    return &c.history[c.next];
}

int CProcWindowService::ProcWindowSet(size_t channel, uint32_t id, const sProcWindowRect& rects,
                                      const sProcWindowSize& sizes, const sSetArgs& a) {
    if (!m_channel || channel >= m_channels || !m_channel[channel].history)
        return -1;
    sChannel& c = m_channel[channel];
    if (c.historyMode && !a.history)
        return 0;
    sProcWindowRectDatabase* target = &c.live;
    const sProcWindowRectDatabase* base = nullptr;
    bool fresh = false;
    if (a.history) {
        c.historyMode = 1;
        target = nullptr;
        for (size_t i = 0; i < m_history; i++)
            if (c.history[i].id == id)
                target = &c.history[i];
        if (!target) {
            target = &c.history[c.next];
            base = id == 0 ? &c.live : &c.history[(c.next + m_history - 1) % m_history];
            fresh = true;
        }
    }
    sProcWindowRectDatabase db = *target;
    db.id = id;
    if (a.storeVision)
        db.visionConfig = a.visionConfig;
    if (a.storeDepth)
        db.depthConfig = a.depthConfig;
    db.bypass = a.bypass;
    db.sbsStill = c.live.sbsStill;
    db.fsclPreview = c.live.fsclPreview;
    db.fsclStill = c.live.fsclStill;
    db.cascade = c.live.cascade;
    db.ispInputCrop = c.live.ispInputCrop;
    db.binning = a.binning;
    db.chip = m_chipId == kChipId9 ? 0 : 1;
    for (size_t k = 0; k < kProcWindowCrops; k++) {
        if (a.cropMask >> k & 1) {
            db.crop[k] = rects.crop[k];
            if (k == 1) {
                db.crop[1].x += db.ispInputCrop.x;
                db.crop[1].y += db.ispInputCrop.y;
            }
            if (k == 6)
                db.size[5] = {db.crop[6].width, db.crop[6].height};
            if (k == 7)
                db.size[6] = {db.crop[7].width, db.crop[7].height};
        } else if (fresh) {
            db.crop[k] = base->crop[k];
        }
    }
    for (size_t n = 0; n < kProcWindowSizes; n++) {
        if (a.sizeMask >> n & 1)
            db.size[n] = sizes.size[n];
        else if (fresh)
            db.size[n] = base->size[n];
    }
    Normalize(db, a.cropMask);
    *target = db;
    if (fresh)
        c.next = static_cast<uint16_t>((c.next + 1) % m_history);
    return 0;
}

void CProcWindowService::Normalize(sProcWindowRectDatabase& db, uint32_t mask) const {
    const float W0 = float(db.size[0].width), H0 = float(db.size[0].height);
    const float b = db.binning ? 2.0f : 1.0f;
    const sBTRect& c0 = db.crop[0];
    const sBTRect& c1 = db.crop[1];
    const sBTRect& c2 = db.crop[2];
    const sBTRect& c3 = db.crop[3];
    auto out = [&](size_t k, float x, float y, float w, float h) {
        db.normalized[k] = {Ratio(x, W0), Ratio(y, H0), Ratio(w, W0), Ratio(h, H0)};
    };
    // From the S1 frame into the raw frame, as crops 3 to 9 do.
    auto fromS1 = [&](size_t k, sF r) {
        if (!db.bypass) {
            const float sx = Ratio(float(c2.width), float(db.size[1].width));
            const float sy = Ratio(float(c2.height), float(db.size[1].height));
            r.x *= sx, r.w *= sx, r.y *= sy, r.h *= sy;
        }
        out(k, (r.x + float(c2.x)) * b + float(c1.x) + float(c0.x),
            r.y + float(c2.y) + float(c1.y) + float(c0.y), b * r.w, r.h);
    };
    auto through = [&](sF& r, int crop, int size) {
        Up(r, db.crop[crop], size >= 0 ? &db.size[size] : nullptr);
    };
    for (size_t k = 0; k < kProcWindowCrops; k++) {
        if (!(mask >> k & 1) || k == 12 || k == 13)
            continue;
        const sBTRect& ck = db.crop[k];
        sF r{float(ck.x), float(ck.y), float(ck.width), float(ck.height)};
        if (k == 0) {
            out(0, r.x, r.y, r.w, r.h);
        } else if (k == 1) {
            out(1, float(c0.x + c1.x), float(c0.y + c1.y), r.w, r.h);
        } else if (k == 2) {
            out(2, b * r.x + float(c1.x) + float(c0.x), r.y + float(c1.y) + float(c0.y), b * r.w,
                r.h);
        } else if (k == 10) {
            if (db.depthConfig != 1 && db.visionConfig != 0)
                through(r, 3, 2);
            fromS1(k, r);
        } else if (k == 11) {
            if (db.depthConfig == 1) {
                if (db.visionConfig != 0)
                    through(r, 3, 2);
            } else {
                through(r, 10, 9);
                if (db.visionConfig != 0)
                    through(r, 3, 2);
            }
            fromS1(k, r);
        } else {
            if ((k == 4 && db.cascade) || k == 14) {
                const float sx = Ratio(float(c3.width), float(db.size[2].width));
                const float sy = Ratio(float(c3.height), float(db.size[2].height));
                r.x *= sx, r.w *= sx, r.y *= sy, r.h *= sy;
            }
            fromS1(k, r);
        }
    }
}

const sProcWindowSizeEntry* CProcWindowService::ProcWindowOutputSizeGet(size_t channel, size_t n,
                                                                        uint32_t id) const {
    const sProcWindowRectDatabase* db = Select(channel, id);
    return db && n < kProcWindowSizes ? &db->size[n] : nullptr;
}

const sBTRect* CProcWindowService::ProcWindowAbsoluteCropGet(size_t channel, size_t k,
                                                             uint32_t id) const {
    const sProcWindowRectDatabase* db = Select(channel, id);
    return db && k < kProcWindowCrops ? &db->crop[k] : nullptr;
}

int CProcWindowService::MapAbsoluteRect(size_t channel, uint32_t from, uint32_t to,
                                        const sBTRect& in, sBTRect* out, uint32_t id,
                                        bool still) const {
    if (from == to) {
        *out = in;
        return 0;
    }
    const sProcWindowRectDatabase* db = Select(channel, id);
    *out = {};
    if (!db || from > 17 || to > 17 || from == 15 || to == 15)
        return db ? 0 : -1;
    sBTRect c1 = db->crop[1];
    bool fscl = db->fsclPreview, bypass = db->bypass;
    if (still) {
        c1 = db->ispInputCrop;
        c1.width = std::min(c1.width, db->crop[0].width);
        c1.height = std::min(c1.height, db->crop[0].height);
        fscl = db->fsclStill;
        bypass = db->sbsStill;
    }
    const float b = db->binning ? 2.0f : 1.0f;
    const sBTRect& c0 = db->crop[0];
    const sBTRect& c2 = db->crop[2];
    const bool scaleS1 = fscl && !(bypass && db->chip == 0);

    // Up to the raw frame.
    sF r{float(in.x), float(in.y), float(in.width), float(in.height)};
    if (from >= 4) {
        sChain chain;
        ChainOf(from, *db, &chain);
        for (size_t i = chain.n; i-- > 0;)
            Up(r, db->crop[chain.step[i].crop],
               chain.step[i].size >= 0 ? &db->size[chain.step[i].size] : nullptr);
        if (from == 4 && bypass)
            r = {r.x * 2, r.y * 2, r.w * 2, r.h * 2};
        if (scaleS1) {
            const float sx = Ratio(float(c2.width), float(db->size[1].width));
            const float sy = Ratio(float(c2.height), float(db->size[1].height));
            r.x *= sx, r.w *= sx, r.y *= sy, r.h *= sy;
        }
        const float ox = fscl ? float(c2.x) : 0.0f, oy = fscl ? float(c2.y) : 0.0f;
        r = {(r.x + ox) * b + float(c0.x + c1.x), r.y + float(c0.y + c1.y) + oy, b * r.w, r.h};
    } else if (from == 3) {
        r = {r.x * b + float(c0.x + c1.x), r.y + float(c0.y + c1.y), r.w * b, r.h};
    } else if (from == 2) {
        r.x += float(c0.x + c1.x);
        r.y += float(c0.y + c1.y);
    } else if (from == 1) {
        r.x += float(c0.x);
        r.y += float(c0.y);
    }

    // Down to the target.
    if (to >= 1)
        Down(r, c0, nullptr);
    if (to >= 2)
        Down(r, c1, nullptr);
    if (to >= 3) {
        r.x /= b;
        r.w /= b;
    }
    if (to >= 4) {
        if (fscl) {
            sBTRect binned = c2;
            Down(r, binned, scaleS1 ? &db->size[1] : nullptr);
        } else {
            r.w = std::min(r.w, float(c1.width) / b);
            r.h = std::min(r.h, float(c1.height));
        }
        if (to == 4 && bypass)
            r = {r.x / 2, r.y / 2, r.w / 2, r.h / 2};
        sChain chain;
        ChainOf(to, *db, &chain);
        for (size_t i = 0; i < chain.n; i++)
            Down(r, db->crop[chain.step[i].crop],
                 chain.step[i].size >= 0 ? &db->size[chain.step[i].size - 0] : nullptr);
    }
    out->x = Nearest(r.x);
    out->y = Nearest(r.y);
    const int32_t w = Nearest(r.w), h = Nearest(r.h);
    out->width = w > 0 ? static_cast<uint32_t>(w) : 0;
    out->height = h > 0 ? static_cast<uint32_t>(h) : 0;
    return 0;
}

int CProcWindowService::NormalizeRawRect(size_t channel, const sBTRect& raw, sFloatRect* out,
                                         uint32_t id) const {
    const sProcWindowRectDatabase* db = Select(channel, id);
    if (!db)
        return -1;
    const float W0 = float(db->size[0].width), H0 = float(db->size[0].height);
    *out = {Ratio(float(raw.x), W0), Ratio(float(raw.y), H0), Ratio(float(raw.width), W0),
            Ratio(float(raw.height), H0)};
    return 0;
}

int CProcWindowService::GetRelativeFOV(size_t a, size_t b, size_t crop, uint32_t idA, uint32_t idB,
                                       float out[8], float z) const {
    const sProcWindowRectDatabase* da = Select(a, idA);
    const sProcWindowRectDatabase* db = Select(b, idB);
    if (!da || !db || crop >= kProcWindowCrops)
        return -1;
    const sFloatRect& ra = da->normalized[crop];
    const sFloatRect& rb = db->normalized[crop];
    const float g = (1 - z) / 2;
    const float left = g + ra.x * z, right = g + (ra.x + ra.width) * z;
    const float top = g + ra.y * z, bottom = g + (ra.y + ra.height) * z;
    const float xs[4] = {left, right, left, right}, ys[4] = {top, top, bottom, bottom};
    for (size_t i = 0; i < 4; i++) {
        out[2 * i] = Ratio(xs[i] - rb.x, rb.width);
        out[2 * i + 1] = Ratio(ys[i] - rb.y, rb.height);
    }
    return 0;
}

void CProcWindowService::MapRawNormalizedRect(float z, const sCIspRectNormalized& in,
                                              sCIspRectNormalized* out) {
    ProcWindowMapRawNormalizedRect(z, in, out);
}

void CProcWindowService::MapRawNormalizedRect(float z, const sFloatRect& in, sFloatRect* out) {
    const float g = (1 - z) / 2;
    *out = {(in.x - g) / z, (in.y - g) / z, in.width / z, in.height / z};
}

void CProcWindowService::FsclEnableSet(size_t channel, bool preview, bool still) {
    if (m_channel && channel < m_channels) {
        m_channel[channel].live.fsclPreview = preview;
        m_channel[channel].live.fsclStill = still;
    }
}

void CProcWindowService::SbsStillEnableSet(size_t channel, bool on) {
    if (m_channel && channel < m_channels)
        m_channel[channel].live.sbsStill = on;
}

void CProcWindowService::AuxSclCascadeEn(size_t channel, bool on) {
    if (m_channel && channel < m_channels)
        m_channel[channel].live.cascade = on;
}

void CProcWindowService::ISPInputCropSet(size_t channel, const sBTRect& crop) {
    if (m_channel && channel < m_channels)
        m_channel[channel].live.ispInputCrop = crop;
}
