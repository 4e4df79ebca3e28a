// The engine's contexts of one kind, process-wide. The newest context is the
// current one, since the front never chooses; deleting the current context
// makes the newest remaining one current.
//
// Contexts still alive when the library unloads are abandoned first: they
// end without calling back into a front that may be gone.
#pragma once

#include "api/EngineInterface.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace zv::mpeg12 {

template <class Context>
class ContextList {
public:
    ContextList() = default;
    ~ContextList() {
        for (auto& item : items_) item->Abandon();
    }
    ContextList(const ContextList&) = delete;
    ContextList& operator=(const ContextList&) = delete;

    QdnHandle Create() {
        try {
            items_.push_back(std::make_unique<Context>());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        current_ = items_.back().get();
        return current_;
    }

    bool Delete(QdnHandle handle) {
        const auto found = Find(handle);
        if (found == items_.end()) return false;
        items_.erase(found);
        if (current_ == handle) current_ = items_.empty() ? nullptr : items_.back().get();
        return true;
    }

    bool SetCurrent(QdnHandle handle) {
        const auto found = Find(handle);
        if (found == items_.end()) return false;
        current_ = found->get();
        return true;
    }

    Context* Current() const { return current_; }

private:
    auto Find(QdnHandle handle) {
        return std::find_if(items_.begin(), items_.end(),
                            [handle](const auto& item) { return item.get() == handle; });
    }

    std::vector<std::unique_ptr<Context>> items_;
    Context* current_ = nullptr;
};

}  // namespace zv::mpeg12
