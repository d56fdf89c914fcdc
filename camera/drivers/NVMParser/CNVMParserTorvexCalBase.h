// What every stabiliser (Torvex) calibration record parser shares: how the Hall sensors' axes line
// up with the drive coils', found once per record, and the travel stops in microns from the Hall
// readings taken at them.
#pragma once

#include <cstdint>

#include "camera/drivers/NVMParser/CalibrationBlock.h"
#include "camera/records/sOisCalData.h"

class CNVMParserTorvexCalBase {
public:
    struct AlignmentDetectParams {
        float hallXAngle, hallYAngle;    // degrees
        float driveXAngle, driveYAngle;  // degrees
        float alignedGainX, alignedGainY;
        float crossedGainX, crossedGainY;
    };
    // One value per travel stop: +X, -X, +Y, -Y.
    struct QuadParams {
        float stop[4];
    };

    explicit CNVMParserTorvexCalBase(const CalibrationBlock& record = {}) : m_record(record) {}
    virtual ~CNVMParserTorvexCalBase() = default;

    virtual void DetectHxBxAlignment(const AlignmentDetectParams& p);

    // Puts a record-axis pair into Hall axes: swapped when the axes are crossed, then, with
    // `applySign`, each multiplied by its axis's sign.
    void CheckHxSignFlip(float (&out)[2], float a, float b, bool applySign) const;
    void CheckHxSignFlip(int32_t (&out)[2], int32_t a, int32_t b, bool applySign) const;

    // The four stop positions (Q8 um, whole values) from the Hall readings at the stops; none
    // closer to the centre than `minStop`. `neutral` is the neutral Hall position in Hall axes.
    void ComputeHardStop(const sOisCalData& cal, uint8_t iterations, bool limitedRefinement,
                         int32_t minStop, const float (&neutral)[2], const QuadParams (&drive)[2],
                         QuadParams hallX, QuadParams hallY, QuadParams& result) const;

    bool Swapped() const { return m_swap != 0; }
    int8_t SignX() const { return m_signX; }
    int8_t SignY() const { return m_signY; }
    float GainX() const { return m_gainX; }
    float GainY() const { return m_gainY; }

protected:
    CalibrationBlock m_record;

private:
    uint8_t m_swap = 0;
    int8_t m_signX = 0;
    int8_t m_signY = 0;
    float m_gainX = 0;
    float m_gainY = 0;
};
