// The visco-elastic plant model of a focus actuator: a resonance and two creep sections, from the
// module's calibration (each measured at two temperatures), corrected for the lens temperature and
// interpolated over the lens height. The open-loop and inner-loop focus laws take its output.
#pragma once

#include <cstdint>

#include "camera/lens/laws/aps_laws.h"

// Quadratic temperature coefficients of Q and of the two creep gains.
struct idolTempCo_t {
    float qScale, qQuad, qLin;
    float gain1Scale, gain1Quad, gain1Lin;
    float gain2Scale, gain2Quad, gain2Lin;
    float T0;         // reference temperature
    float deltaTMax;  // the largest usable offset from T0
};

struct idolTempCompParams_t {
    float q, gain1, gain2, pole1, pole2;
};

class CApsIDOLModel : public CHeapAllocated {
public:
    // (quadratic, linear) per degree squared and degree, for Q, gain 1 and gain 2.
    struct sCoefficientGroup {
        float quad, lin;
    };
    struct sCoefficientSet {
        sCoefficientGroup q, gain1, gain2;
    };

    CApsIDOLModel();

    // The two sets: [0] for modules with a second creep set, [1] for the others.
    void setTempCoefficientTable(const sCoefficientSet& withSecond, const sCoefficientSet& without);
    void setNVMParameters(const CNVMAPSControllerParam& p);
    void setTemperature(float t);
    void useTemperature(float z, idolModel_t* out);
    void getUpdatedModelCoeff(idolModel_t* out) const { *out = m_model; }

    const idolTempCo_t& tempCo(int set) const { return m_tempCo[set]; }
    const idolTempCompParams_t& current(int set) const { return m_current[set]; }
    bool secondSet() const { return m_secondSet != 0; }

private:
    void updateIdolTempCoeffs(idolTempCo_t& tc, const idolTempCompParams_t& cmp);
    void Current(const idolTempCo_t& tc, const idolTempCompParams_t& cmp, float t,
                 idolTempCompParams_t& out) const;

    idolModel_t m_model{};
    struct sParameters {
        float f0, zeta, tau1, rho1, tau2, rho2, lowHeight, highHeight;
    } m_params;
    sCoefficientSet m_table[2]{};
    idolTempCo_t m_tempCo[2]{};
    idolTempCompParams_t m_compensation[2]{};
    idolTempCompParams_t m_current[2]{};
    float m_T = kLensLoopPeriod;
    uint8_t m_secondSet = 0;
};
