#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace ast {

// Memory for the nodes of one syntax tree: taken in large blocks and given back all at once, so a
// tree costs no allocation per node and is freed in one step.
class NodeArena
{
public:
    NodeArena() = default;
    ~NodeArena();
    NodeArena(const NodeArena &) = delete;
    NodeArena &operator=(const NodeArena &) = delete;

    template <typename T, typename... Args>
    T *make(Args &&...args)
    {
        if (std::is_trivially_destructible<T>::value)
            return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
        // The record that destroys the object sits just before it.
        constexpr std::size_t recordSize = (sizeof(Cleanup) + alignof(T) - 1) / alignof(T) * alignof(T);
        char *memory = static_cast<char *>(allocate(recordSize + sizeof(T), alignof(T) > alignof(Cleanup)
                                                                               ? alignof(T) : alignof(Cleanup)));
        T *object = new (memory + recordSize) T(std::forward<Args>(args)...);
        m_cleanups = new (memory) Cleanup{m_cleanups, object, [](void *p) { static_cast<T *>(p)->~T(); }};
        return object;
    }

    // An array of count default-constructed values that need no destructor.
    template <typename T>
    T *makeArray(std::size_t count)
    {
        static_assert(std::is_trivially_destructible<T>::value, "arena arrays are never destroyed");
        T *array = static_cast<T *>(allocate(sizeof(T) * count, alignof(T)));
        for (std::size_t i = 0; i < count; ++i)
            new (array + i) T();
        return array;
    }

    void *allocate(std::size_t size, std::size_t alignment);
    // Bytes handed out so far, for the budget of a parse.
    std::size_t bytesUsed() const { return m_used; }

private:
    struct Cleanup
    {
        Cleanup *next;
        void *object;
        void (*destroy)(void *);
    };

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_next = nullptr;
    char *m_end = nullptr;
    std::size_t m_used = 0;
    std::size_t m_blockSize = 16 * 1024;
    Cleanup *m_cleanups = nullptr;
};

} // namespace ast
