// The small matrix types of the depth configuration: fixed-size blocks held by value and heap
// point lists with an owning flag.
#pragma once

#include <cstdint>

template <unsigned M, unsigned N, typename T>
struct MatrixMxN {
    T m[M][N] = {};
    T* operator[](unsigned row) { return m[row]; }
    const T* operator[](unsigned row) const { return m[row]; }
};

// Element (row r, point p) is data[r * points + p]. An owning matrix frees its data on
// destruction; a view does not.
template <typename T>
class MatrixNxPts {
public:
    MatrixNxPts() = default;
    MatrixNxPts(uint32_t rows, uint32_t points) { Resize(rows, points); }
    MatrixNxPts(T* data, uint32_t rows, uint32_t points)
        : data_(data), rows_(rows), points_(points) {}
    ~MatrixNxPts() { Release(); }
    MatrixNxPts(const MatrixNxPts&) = delete;
    MatrixNxPts& operator=(const MatrixNxPts&) = delete;
    MatrixNxPts(MatrixNxPts&& other) noexcept { *this = static_cast<MatrixNxPts&&>(other); }
    MatrixNxPts& operator=(MatrixNxPts&& other) noexcept {
        if (this != &other) {
            Release();
            data_ = other.data_;
            rows_ = other.rows_;
            points_ = other.points_;
            owns_ = other.owns_;
            other.data_ = nullptr;
            other.owns_ = false;
            other.rows_ = other.points_ = 0;
        }
        return *this;
    }

    // Zero-filled owning storage of the new shape.
    void Resize(uint32_t rows, uint32_t points) {
        Release();
        rows_ = rows;
        points_ = points;
        const uint32_t count = rows * points;
        data_ = count ? new T[count]() : nullptr;
        owns_ = true;
    }

    T& operator()(uint32_t r, uint32_t p) { return data_[r * points_ + p]; }
    const T& operator()(uint32_t r, uint32_t p) const { return data_[r * points_ + p]; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    uint32_t rows() const { return rows_; }
    uint32_t points() const { return points_; }

private:
    void Release() {
        if (owns_)
            delete[] data_;
        data_ = nullptr;
        owns_ = false;
    }

    T* data_ = nullptr;
    uint32_t rows_ = 0;
    uint32_t points_ = 0;
    bool owns_ = false;
};

using MatrixNxPtsD = MatrixNxPts<double>;
