#pragma once

// A complex number for filter design. Sines and cosines are taken in single precision.
class CComplex {
public:
    constexpr CComplex() = default;
    constexpr CComplex(double real, double imaginary) : m_re(real), m_im(imaginary) {}

    constexpr void SetReal(double real) { m_re = real; }
    constexpr void SetImaginary(double imaginary) { m_im = imaginary; }
    constexpr double GetReal() const { return m_re; }
    constexpr double GetImaginary() const { return m_im; }
    double GetAbs() const;

    constexpr CComplex operator+(CComplex z) const { return {m_re + z.m_re, m_im + z.m_im}; }
    constexpr CComplex operator-(CComplex z) const { return {m_re - z.m_re, m_im - z.m_im}; }
    constexpr CComplex operator+(double x) const { return {m_re + x, m_im}; }
    constexpr CComplex operator-(double x) const { return {m_re - x, m_im}; }
    constexpr CComplex operator*(double x) const { return {m_re * x, m_im * x}; }
    constexpr CComplex operator/(double x) const { return {m_re / x, m_im / x}; }

    constexpr CComplex operator*(CComplex z) const {
        return {m_re * z.m_re - m_im * z.m_im, m_im * z.m_re + m_re * z.m_im};
    }

    constexpr CComplex operator/(CComplex z) const {
        const double norm = z.m_re * z.m_re + z.m_im * z.m_im;
        return {(m_re * z.m_re + m_im * z.m_im) / norm, (m_im * z.m_re - m_re * z.m_im) / norm};
    }

    static CComplex DoSqrt(double x);
    static CComplex DoExp(CComplex z);
    static CComplex DoPow(CComplex z, double power);
    static CComplex DoSine(CComplex z);
    static CComplex DoCosine(CComplex z);

private:
    double m_re = 0;
    double m_im = 0;
};
