/*
 * Keeps a value or a failure in one object, so that callers test it, unpack it or pass the failure
 * up in one way. The general template uses a variant whose index tells success from failure; the
 * void form needs only an optional error. value() and error() assert that their side is present,
 * so ok() comes first, and the macros at the end make that check and return early.
 */
#pragma once
// Result<T>: a value or an AppError. Functions that can fail answer one of these;
// exceptions never cross a module boundary.

#include "common/error.h"

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

template <class T>
class Result;

namespace detail {
template <class T>
inline constexpr bool is_result_v = false;
// Keeps a Result<U> out of the generic converting constructor, so that it reaches the overload
// that carries its error over.
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;
}  // namespace detail

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : m_v(std::in_place_index<1>, std::move(error)) {}
    // A value of another type that converts to T, as a JSON value converts to the
    // ordered form that command answers carry.
    template <class U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, AppError> &&
                 !detail::is_result_v<std::remove_cvref_t<U>> && std::is_convertible_v<U &&, T>)
    Result(U&& value) : m_v(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    // The same for a whole result.
    template <class U>
        requires(!std::is_same_v<U, T> && std::is_convertible_v<U &&, T>)
    Result(Result<U>&& other)
        : m_v(other.ok() ? std::variant<T, AppError>(std::in_place_index<0>, std::move(other).value())
                         : std::variant<T, AppError>(std::in_place_index<1>, std::move(other).error()))
    {
    }

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_v); }
    const T& value() const& { assert(ok()); return std::get<0>(m_v); }
    // Moving the content out leaves the variant's index alone, so ok() still answers true
    // afterwards.
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const AppError& error() const& { assert(!ok()); return std::get<1>(m_v); }
    AppError&& error() && { assert(!ok()); return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, AppError> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // No error means success, so a function can end with an empty pair of braces.
    Result() = default;
    Result(AppError error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const AppError& error() const& { assert(!ok()); return *m_error; }
    AppError&& error() && { assert(!ok()); return std::move(*m_error); }

private:
    std::optional<AppError> m_error;
};

}  // namespace qm

// Propagates a failed Result from the enclosing function: `QM_TRY(auto x, f());`
#define QM_CONCAT_INNER(a, b) a##b
// The extra step expands __LINE__ before ## pastes it; otherwise every use would declare the same
// name.
#define QM_CONCAT(a, b) QM_CONCAT_INNER(a, b)
#define QM_TRY_IMPL(tmp, decl, expr)          \
    auto tmp = (expr);                        \
    if (!tmp.ok()) return std::move(tmp).error(); \
    decl = std::move(tmp).value()
#define QM_TRY(decl, expr) QM_TRY_IMPL(QM_CONCAT(qm_try_, __LINE__), decl, expr)
// The single-pass loop makes this one statement with its own scope, so the fixed name can be used
// repeatedly in a function.
#define QM_TRY_VOID(expr)                                        \
    do {                                                         \
        auto qm_try_v = (expr);                                  \
        if (!qm_try_v.ok()) return std::move(qm_try_v).error(); \
    } while (0)
// Same as QM_TRY, inside a coroutine.
#define QM_CO_TRY_IMPL(tmp, decl, expr)          \
    auto tmp = (expr);                           \
    if (!tmp.ok()) co_return std::move(tmp).error(); \
    decl = std::move(tmp).value()
#define QM_CO_TRY(decl, expr) QM_CO_TRY_IMPL(QM_CONCAT(qm_cotry_, __LINE__), decl, expr)
#define QM_CO_TRY_VOID(expr)                                        \
    do {                                                            \
        auto qm_cotry_v = (expr);                                   \
        if (!qm_cotry_v.ok()) co_return std::move(qm_cotry_v).error(); \
    } while (0)
