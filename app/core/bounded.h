/*
 * Maps indices with arbitrary lower bounds onto one contiguous block, with sizes and offsets
 * worked out from the template arguments. Dims does the range test and offset arithmetic for one
 * to three dimensions, and Bounds returns single limits; both containers rest on these two.
 * Bounded holds its elements inside the object, while BoundedHeap owns a heap block. Element
 * access checks the range by assert alone, which is absent when NDEBUG is defined, so an index
 * from outside should go through inRange first.
 */
#pragma once
// Arrays that keep their declared bounds: Bounded<float, 1, 8, 1, 10> is indexed
// a(ch, win) with ch in 1..8 and win in 1..10, and stores its elements with the
// first index varying fastest, the order the record files use.
#include <array>
#include <cassert>
#include <cstddef>
#include <memory>

namespace bounded_detail
{

// Declared without a body: an argument list other than one, two or three bound pairs matches no
// specialisation and fails to compile.
template <int... B> struct Dims;

template <int L1, int H1> struct Dims<L1, H1> {
    // Equal bounds are allowed and give one element. Bounds may also be negative, since index
    // subtracts the lower one.
    static_assert(H1 >= L1);
    static constexpr int rank = 1;
    static constexpr std::size_t size = std::size_t(H1 - L1 + 1);
    static constexpr bool in(int i) { return i >= L1 && i <= H1; }
    // Does no checking of its own; an index below L1 would wrap to a huge unsigned value, so
    // callers test in() first.
    static constexpr std::size_t index(int i) { return std::size_t(i - L1); }
};

template <int L1, int H1, int L2, int H2> struct Dims<L1, H1, L2, H2> {
    static_assert(H1 >= L1 && H2 >= L2);
    static constexpr int rank = 2;
    // The length of the first dimension is also the distance between neighbours in the second.
    static constexpr std::size_t n1 = std::size_t(H1 - L1 + 1);
    static constexpr std::size_t size = n1 * std::size_t(H2 - L2 + 1);
    static constexpr bool in(int i, int j) { return i >= L1 && i <= H1 && j >= L2 && j <= H2; }
    static constexpr std::size_t index(int i, int j)
    {
        // For bounds 1..8 and 1..10, (3, 2) gives 2 + 8 * 1 = 10, and (8, 10) gives 7 + 8 * 9 =
        // 79, the last of 80 elements.
        return std::size_t(i - L1) + n1 * std::size_t(j - L2);
    }
};

template <int L1, int H1, int L2, int H2, int L3, int H3> struct Dims<L1, H1, L2, H2, L3, H3> {
    static_assert(H1 >= L1 && H2 >= L2 && H3 >= L3);
    static constexpr int rank = 3;
    static constexpr std::size_t n1 = std::size_t(H1 - L1 + 1);
    // Elements in one full plane of the first two dimensions, and so the step of the third index.
    static constexpr std::size_t n12 = n1 * std::size_t(H2 - L2 + 1);
    static constexpr std::size_t size = n12 * std::size_t(H3 - L3 + 1);
    static constexpr bool in(int i, int j, int k)
    {
        return i >= L1 && i <= H1 && j >= L2 && j <= H2 && k >= L3 && k <= H3;
    }
    static constexpr std::size_t index(int i, int j, int k)
    {
        // For bounds 1..2, 1..3 and 1..4, n1 is 2 and n12 is 6, so (2, 3, 4) gives 1 + 2 * 2 + 6 *
        // 3 = 23, the last of 24.
        return std::size_t(i - L1) + n1 * std::size_t(j - L2) + n12 * std::size_t(k - L3);
    }
};

template <int... B> struct Bounds {
    static constexpr int values[] = {B...};
    // Dimensions count from 1 and each owns two neighbouring values: for <1, 8, 1, 10>, dimension
    // 2 reads positions 2 and 3, giving 1 and 10.
    static constexpr int lower(int dim) { return values[2 * (dim - 1)]; }
    static constexpr int upper(int dim) { return values[2 * (dim - 1) + 1]; }
};

} // namespace bounded_detail

// Value array held inline (records). Zero-initialised.
template <typename T, int... B> class Bounded
{
    using D = bounded_detail::Dims<B...>;

  public:
    using value_type = T;
    static constexpr int Rank = D::rank;
    static constexpr std::size_t Count = D::size;
    static constexpr int lower(int dim = 1) { return bounded_detail::Bounds<B...>::lower(dim); }
    static constexpr int upper(int dim = 1) { return bounded_detail::Bounds<B...>::upper(dim); }

    template <typename... I> static constexpr bool inRange(I... i)
    {
        static_assert(sizeof...(I) == std::size_t(Rank), "one index per dimension");
        // Indices are converted to int before the test, so a wider type is narrowed before it is
        // compared.
        return D::in(int(i)...);
    }

    template <typename... I> T &operator()(I... i)
    {
        static_assert(sizeof...(I) == std::size_t(Rank), "one index per dimension");
        assert(D::in(int(i)...) && "index outside the declared bounds");
        return m_data[D::index(int(i)...)];
    }
    template <typename... I> const T &operator()(I... i) const
    {
        static_assert(sizeof...(I) == std::size_t(Rank), "one index per dimension");
        assert(D::in(int(i)...) && "index outside the declared bounds");
        return m_data[D::index(int(i)...)];
    }

    // Storage order (first index fastest).
    T *begin() { return m_data.data(); }
    T *end() { return m_data.data() + Count; }
    const T *begin() const { return m_data.data(); }
    const T *end() const { return m_data.data() + Count; }
    T *data() { return m_data.data(); }
    const T *data() const { return m_data.data(); }
    static constexpr std::size_t size() { return Count; }
    void fill(const T &v) { m_data.fill(v); }

    // Compares element by element. Arrays with different bounds are different types and cannot be
    // compared this way.
    bool operator==(const Bounded &) const = default;

  private:
    // The braces value-initialise the elements; without them, plain numbers would start out
    // indeterminate.
    std::array<T, Count> m_data{};
};

// The same indexing for the large measurement arrays: allocated once on the
// heap, zeroed, never resized.
template <typename T, int... B> class BoundedHeap
{
    using D = bounded_detail::Dims<B...>;

  public:
    using value_type = T;
    static constexpr int Rank = D::rank;
    static constexpr std::size_t Count = D::size;
    static constexpr int lower(int dim = 1) { return bounded_detail::Bounds<B...>::lower(dim); }
    static constexpr int upper(int dim = 1) { return bounded_detail::Bounds<B...>::upper(dim); }

    // make_unique for an array value-initialises its elements, which is what zeroes the numbers.
    BoundedHeap() : m_data(std::make_unique<T[]>(Count)) {}
    // Deleting the copy also suppresses the implicit move, so these arrays are passed by reference
    // and the data address stays fixed for the object's life.
    BoundedHeap(const BoundedHeap &) = delete;
    BoundedHeap &operator=(const BoundedHeap &) = delete;

    template <typename... I> static constexpr bool inRange(I... i) { return D::in(int(i)...); }
    template <typename... I> T &operator()(I... i)
    {
        assert(D::in(int(i)...) && "index outside the declared bounds");
        return m_data[D::index(int(i)...)];
    }
    template <typename... I> const T &operator()(I... i) const
    {
        assert(D::in(int(i)...) && "index outside the declared bounds");
        return m_data[D::index(int(i)...)];
    }

    // Start of column j of a two-dimensional array (the first index runs within it).
    T *column(int j)
    {
        static_assert(Rank == 2);
        // A column is contiguous because the first index varies fastest. The pointer covers
        // columnLength() elements: with bounds 1..8 and 1..10, column(2) starts at offset 8 and
        // spans 8 elements.
        return &(*this)(lower(1), j);
    }
    const T *column(int j) const
    {
        static_assert(Rank == 2);
        return &(*this)(lower(1), j);
    }
    static constexpr std::size_t columnLength() { return std::size_t(upper(1) - lower(1) + 1); }

    T *begin() { return m_data.get(); }
    T *end() { return m_data.get() + Count; }
    const T *begin() const { return m_data.get(); }
    const T *end() const { return m_data.get() + Count; }
    T *data() { return m_data.get(); }
    const T *data() const { return m_data.get(); }
    static constexpr std::size_t size() { return Count; }
    void fill(const T &v)
    {
        for (auto &e : *this)
            e = v;
    }

  private:
    std::unique_ptr<T[]> m_data;
};
