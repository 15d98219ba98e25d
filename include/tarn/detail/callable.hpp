// The functions a test table holds. std::function would do, but its header and the machinery it
// instantiates for every closure are much of what a test file costs to compile; a table needs
// less: a plain function when there is no state (every declared test), else a copy of the
// closure on the heap.
#pragma once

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
            closure_ = new Closure(std::forward<F>(closure));
            operations_ = &operations_of<Closure>;
        }
    }

    Callable(const Callable& other)
        : function_(other.function_),
          closure_(other.closure_ ? other.operations_->copy(other.closure_) : nullptr),
          operations_(other.operations_) {}
    Callable(Callable&& other) noexcept
        : function_(std::exchange(other.function_, nullptr)),
          closure_(std::exchange(other.closure_, nullptr)),
          operations_(std::exchange(other.operations_, nullptr)) {}
    Callable& operator=(Callable other) noexcept {
        std::swap(function_, other.function_);
        std::swap(closure_, other.closure_);
        std::swap(operations_, other.operations_);
        return *this;
    }
    ~Callable() {
        if (closure_) operations_->destroy(closure_);
    }

    explicit operator bool() const { return function_ != nullptr || closure_ != nullptr; }

    R operator()(A... arguments) const {
        if (function_) return function_(std::forward<A>(arguments)...);
        return operations_->call(closure_, std::forward<A>(arguments)...);
    }

private:
    struct Operations {
        R (*call)(void*, A&&...);
        void* (*copy)(const void*);
        void (*destroy)(void*);
    };

    template <class F>
    static R call_closure(void* closure, A&&... arguments) {
        return (*static_cast<F*>(closure))(std::forward<A>(arguments)...);
    }
    template <class F>
    static void* copy_closure(const void* closure) {
        return new F(*static_cast<const F*>(closure));
    }
    template <class F>
    static void destroy_closure(void* closure) {
        delete static_cast<F*>(closure);
    }
    template <class F>
    static constexpr Operations operations_of{&call_closure<F>, &copy_closure<F>,
                                              &destroy_closure<F>};

    R (*function_)(A...) = nullptr;
    void* closure_ = nullptr;
    const Operations* operations_ = nullptr;
};

}  // namespace tarn::detail
