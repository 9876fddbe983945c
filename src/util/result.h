#pragma once
// Errors are values: a function that can fail returns Result<T, E> and the caller looks at it.
// No exception crosses a module boundary.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace dravik {

// Wraps an error so that Result<T, E> can be built from it even when T and E are the same type.
template <typename E>
struct Failure {
    E error;
};

template <typename E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
public:
    using ValueType = T;
    using ErrorType = E;

    Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
    requires std::is_constructible_v<E, F&&> Result(Failure<F> failure)
        : m_storage(std::in_place_index<1>, std::move(failure.error)) {}
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, T> && !std::is_constructible_v<T, F&&> &&
             std::is_same_v<std::decay_t<F>, E>) Result(F&& error)
        : m_storage(std::in_place_index<1>, std::forward<F>(error)) {}

    bool is_ok() const { return m_storage.index() == 0; }
    bool is_error() const { return m_storage.index() == 1; }
    explicit operator bool() const { return is_ok(); }

    T& value() & {
        assert(is_ok());
        return std::get<0>(m_storage);
    }
    const T& value() const& {
        assert(is_ok());
        return std::get<0>(m_storage);
    }
    T&& value() && {
        assert(is_ok());
        return std::get<0>(std::move(m_storage));
    }
    T release_value() {
        assert(is_ok());
        return std::get<0>(std::move(m_storage));
    }

    E& error() & {
        assert(is_error());
        return std::get<1>(m_storage);
    }
    const E& error() const& {
        assert(is_error());
        return std::get<1>(m_storage);
    }
    E release_error() {
        assert(is_error());
        return std::get<1>(std::move(m_storage));
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> m_storage;
};

struct Ok {};

// Result of an operation that yields nothing but may fail.
template <typename E = std::string>
using Status = Result<Ok, E>;

inline Ok ok() {
    return {};
}

namespace detail {
// Where MUST ends the process: the failure of a call that cannot fail is a bug.
[[noreturn]] void must_failed(const char* expression, const char* file, int line);
}  // namespace detail

}  // namespace dravik

// Propagates the error of a Result expression, else yields its value (a GNU statement
// expression: the two compilers we build with both have it).
#define DRAVIK_TRY(expr)                                                                      \
    ({                                                                                        \
        auto _dravik_result = (expr);                                                         \
        if (_dravik_result.is_error()) return ::dravik::fail(_dravik_result.release_error()); \
        _dravik_result.release_value();                                                       \
    })

// Yields the value of a Result expression that cannot fail here; a failure ends the process with
// the expression's place instead of being dropped as a `(void)` discard would.
#define MUST(expr)                                                                             \
    ({                                                                                         \
        auto _dravik_must = (expr);                                                            \
        if (_dravik_must.is_error()) ::dravik::detail::must_failed(#expr, __FILE__, __LINE__); \
        _dravik_must.release_value();                                                          \
    })
