// The functions a test table holds. std::function would do, but its header and the machinery it
// instantiates for every closure are much of what a test file costs to compile; a table needs
// less: a plain function when there is no state (every declared test), a closure the size of a
// pointer in place (one that holds a function pointer), else a copy of the closure on the heap.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace tarn::detail {

template <class Signature>
class Callable;

template <class R, class... A>
class Callable<R(A...)> {
public:
    Callable() = default;
    Callable(R (*function)(A...)) : function_(function) {}

    // A closure without captures is kept as the plain function it converts to.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, Callable> &&
                 std::is_invocable_r_v<R, std::remove_cvref_t<F>&, A...>)
    Callable(F&& closure) {
        using Closure = std::remove_cvref_t<F>;
        if constexpr (std::is_convertible_v<Closure, R (*)(A...)>) {
            function_ = closure;
        } else {
            if constexpr (kept_in_place<Closure>) {
                ::new (static_cast<void*>(storage_.local)) Closure(std::forward<F>(closure));
            } else {
                storage_.heap = new Closure(std::forward<F>(closure));
            }
            operations_ = &operations_of<Closure>;
        }
    }

    Callable(const Callable& other) : function_(other.function_), operations_(other.operations_) {
        if (operations_) operations_->copy(other.storage_, storage_);
    }
    Callable(Callable&& other) noexcept
        : function_(std::exchange(other.function_, nullptr)),
          storage_(other.storage_),
          operations_(std::exchange(other.operations_, nullptr)) {}
    Callable& operator=(Callable other) noexcept {
        std::swap(function_, other.function_);
        std::swap(storage_, other.storage_);
        std::swap(operations_, other.operations_);
        return *this;
    }
    ~Callable() {
        if (operations_) operations_->destroy(storage_);
    }

    explicit operator bool() const { return function_ != nullptr || operations_ != nullptr; }

    R operator()(A... arguments) const {
        if (function_) return function_(std::forward<A>(arguments)...);
        return operations_->call(storage_, std::forward<A>(arguments)...);
    }

private:
    union Storage {
        void* heap;
        alignas(void*) unsigned char local[sizeof(void*)];
    };

    // Copied byte for byte, and nothing to destroy.
    template <class F>
    static constexpr bool kept_in_place = sizeof(F) <= sizeof(void*) &&
                                          alignof(F) <= alignof(void*) &&
                                          std::is_trivially_copyable_v<F>;

    struct Operations {
        R (*call)(const Storage&, A&&...);
        void (*copy)(const Storage& from, Storage& to);
        void (*destroy)(Storage&);
    };

    template <class F>
    static F& closure_in(const Storage& storage) {
        if constexpr (kept_in_place<F>) {
            return *std::launder(reinterpret_cast<F*>(const_cast<unsigned char*>(storage.local)));
        } else {
            return *static_cast<F*>(storage.heap);
        }
    }
    template <class F>
    static R call_closure(const Storage& storage, A&&... arguments) {
        return closure_in<F>(storage)(std::forward<A>(arguments)...);
    }
    template <class F>
    static void copy_closure(const Storage& from, Storage& to) {
        if constexpr (kept_in_place<F>) {
            to = from;
        } else {
            to.heap = new F(closure_in<F>(from));
        }
    }
    template <class F>
    static void destroy_closure(Storage& storage) {
        if constexpr (!kept_in_place<F>) delete static_cast<F*>(storage.heap);
    }
    template <class F>
    static constexpr Operations operations_of{&call_closure<F>, &copy_closure<F>,
                                              &destroy_closure<F>};

    R (*function_)(A...) = nullptr;
    Storage storage_{};
    const Operations* operations_ = nullptr;
};

}  // namespace tarn::detail
