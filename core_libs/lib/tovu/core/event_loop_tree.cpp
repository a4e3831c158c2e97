// The event loop's map from object address to subscription: an intrusive AVL tree. Nodes live
// inside the items, so the map never allocates; its depth stays below 1.45 log2(n), so the
// recursion is shallow.
#include "tovu/core/event_loop_i.h"

#include "tovu/core/check.h"

#include <stdint.h>

namespace {

using Node = TovuEventLoopTreeNode;

// An empty subtree counts as 0 and a leaf as 1, so callers compare children without null tests.
int32_t height(const Node* n) {
    return n != nullptr ? n->height : 0;
}

// Compares as integers, because `<` on pointers to unrelated objects has no guaranteed order in
// C++.
bool less(const void* a, const void* b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

void update(Node* n) {
    int32_t l = height(n->left);
    int32_t r = height(n->right);
    n->height = 1 + (l > r ? l : r);
}

Node* rotate_right(Node* n) {
    Node* l = n->left;
    n->left = l->right;
    l->right = n;
    // `n` now hangs below `l`, so its height must be right before that of `l` is derived from it.
    update(n);
    update(l);
    return l;
}

Node* rotate_left(Node* n) {
    Node* r = n->right;
    n->right = r->left;
    r->left = n;
    update(n);
    update(r);
    return r;
}

// Restores the balance of `n` after one of its subtrees changed height by one.
Node* rebalance(Node* n) {
    update(n);
    int32_t balance = height(n->left) - height(n->right);
    if (balance > 1) {
        // When the inner grandchild is the taller one, a single rotation would only move the
        // excess to the other side, so the child is rotated first. Equal heights, which a removal
        // can leave, need just the single rotation.
        if (height(n->left->left) < height(n->left->right)) {
            n->left = rotate_left(n->left);
        }
        return rotate_right(n);
    }
    if (balance < -1) {
        if (height(n->right->right) < height(n->right->left)) {
            n->right = rotate_right(n->right);
        }
        return rotate_left(n);
    }
    return n;
}

Node* insert(Node* n, Node* node) {
    if (n == nullptr) {
        return node;
    }
    // A key may be present only once; inserting it again halts.
    tovu_check(n->key != node->key);
    if (less(node->key, n->key)) {
        n->left = insert(n->left, node);
    } else {
        n->right = insert(n->right, node);
    }
    return rebalance(n);
}

// Unlinks the leftmost node of a non-empty subtree and rebalances the path back up. The links of
// `*min` stay stale, so the caller must overwrite them.
Node* remove_min(Node* n, Node** min) {
    if (n->left == nullptr) {
        *min = n;
        return n->right;
    }
    n->left = remove_min(n->left, min);
    return rebalance(n);
}

Node* remove(Node* n, const void* key, Node** removed) {
    if (n == nullptr) {
        return nullptr;
    }
    if (key == n->key) {
        *removed = n;
        Node* left = n->left;
        Node* right = n->right;
        n->left = n->right = nullptr;
        n->height = 0;
        if (right == nullptr) {
            return left;
        }
        Node* successor = nullptr;
        // The smallest key on the right takes the removed node's place, which keeps the order:
        // removing 10 from 10(5, 20(15, -)) gives 15(5, 20).
        right = remove_min(right, &successor);
        successor->left = left;
        successor->right = right;
        return rebalance(successor);
    }
    if (less(key, n->key)) {
        n->left = remove(n->left, key, removed);
    } else {
        n->right = remove(n->right, key, removed);
    }
    return rebalance(n);
}

} // namespace

TovuEventLoopTreeNode* tovu_event_loop_tree_find(TovuEventLoopTreeNode* root, const void* key) {
    while (root != nullptr && root->key != key) {
        root = less(key, root->key) ? root->left : root->right;
    }
    return root;
}

void tovu_event_loop_tree_insert(TovuEventLoopTreeNode** root, TovuEventLoopTreeNode* node) {
    tovu_assert(root && node);
    node->left = node->right = nullptr;
    node->height = 1;
    *root = insert(*root, node);
}

// Returns the unlinked node, or null when the key is absent. The node is part of its item, so
// nothing is freed here.
TovuEventLoopTreeNode* tovu_event_loop_tree_remove(TovuEventLoopTreeNode** root, const void* key) {
    tovu_assert(root);
    Node* removed = nullptr;
    *root = remove(*root, key, &removed);
    return removed;
}
