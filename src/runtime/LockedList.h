#pragma once

#include <memory>

#include "runtime/Lock.h"

namespace zel {

// A singly linked list of object pointers guarded by a Lock. The list owns its
// nodes, never the objects: whoever empties it deletes what the nodes pointed to.
template <typename T>
class LockedList {
public:
    struct Node {
        T* object = nullptr;
        std::unique_ptr<Node> next;
    };

    LockedList() = default;
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;
    virtual ~LockedList() { clear(); }

    // Appends at the tail. False (and the object stays the caller's) when the lock fails.
    bool add(T* object) {
        auto node = std::make_unique<Node>();
        node->object = object;
        LockHolder holder(lock_);
        if (!holder.held()) return false;
        Node* raw = node.get();
        if (tail_ != nullptr) {
            tail_->next = std::move(node);
        } else {
            head_ = std::move(node);
        }
        tail_ = raw;
        ++count_;
        return true;
    }

    bool lock() { return lock_.enter(); }
    void unlock() { lock_.leave(); }

    // Walk by node while holding the lock.
    Node* first() const { return head_.get(); }

    // Unlinks `node` (previous is null when node is the head). The caller holds the lock.
    void removeAfter(Node* previous, Node* node) {
        if (node == nullptr) return;
        std::unique_ptr<Node>& link = previous != nullptr ? previous->next : head_;
        if (link.get() != node) return;
        if (tail_ == node) tail_ = previous;
        if (cursor_ == node) cursor_ = node->next.get();
        link = std::move(node->next);  // frees the node
        --count_;
    }

    // Cursor walk without locking, for a list no other thread sees.
    void rewind() { cursor_ = head_.get(); }
    T* next() {
        if (cursor_ == nullptr) return nullptr;
        T* object = cursor_->object;
        cursor_ = cursor_->next.get();
        return object;
    }

    int count() const { return count_; }

    void clear() {
        LockHolder holder(lock_);
        // Unlink iteratively so that a long list cannot exhaust the stack.
        while (head_ != nullptr) head_ = std::move(head_->next);
        tail_ = nullptr;
        cursor_ = nullptr;
        count_ = 0;
    }

private:
    std::unique_ptr<Node> head_;
    Node* tail_ = nullptr;
    Node* cursor_ = nullptr;
    Lock lock_;
    int count_ = 0;
};

}  // namespace zel
