/*
 * Describes a tensor as a pointer to data it does not own, an element type and a shape in byte
 * strides, and walks it with an iterator that moves a coordinate index and a byte pointer together
 * from begin() to end().
 */
#pragma once

// The software engine's tensors: strided shapes of up to 16 dimensions, the iterator that walks
// them with dimension 0 varying fastest, and the element types of its operations.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kMaxTensorDims = 16;

struct sCZneCmdProgramTensorShapeType {
    uint32_t numDims;
    // Entries from numDims upwards are ignored by the iterator; set() asserts that numDims is 1 to
    // 16.
    uint32_t extents[kMaxTensorDims];
    uint32_t strides[kMaxTensorDims];  // bytes
    uint32_t reserved;
};

enum eZneElementType : uint16_t {
    kElementU8 = 0,
    kElementU32 = 2,
    kElementS8 = 4,
    kElementF32 = 9,
};

namespace swe {

struct TensorIndex {
    uint32_t coordinates[kMaxTensorDims] = {};
};

class TensorIterator {
public:
    TensorIterator(uint8_t* data, const sCZneCmdProgramTensorShapeType& shape);
    void set(const TensorIndex& index);
    void next();
    uint8_t* pointer() const { return m_current; }
    const TensorIndex& index() const { return m_index; }
    // Compares positions by address alone, so both iterators must come from the same tensor.
    bool operator==(const TensorIterator& other) const { return m_current == other.m_current; }

private:
    uint8_t* m_base;
    uint8_t* m_current;
    // A copy, so the iterator may outlive the tensor object, though not its data.
    sCZneCmdProgramTensorShapeType m_shape;
    TensorIndex m_index;
};

}  // namespace swe

class CZneTensor {
public:
    CZneTensor() = default;
    CZneTensor(uint8_t* data, uint16_t type, const sCZneCmdProgramTensorShapeType& shape)
        : m_data(data), m_type(type), m_shape(shape) {}
    virtual ~CZneTensor() = default;
    virtual swe::TensorIterator begin() const;
    virtual swe::TensorIterator end() const;

    uint8_t* data() const { return m_data; }
    uint16_t type() const { return m_type; }
    const sCZneCmdProgramTensorShapeType& shape() const { return m_shape; }

private:
    uint8_t* m_data = nullptr;
    uint16_t m_type = 0;
    sCZneCmdProgramTensorShapeType m_shape{};
};
