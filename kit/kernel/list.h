#pragma once

// An intrusive list with constant-time append and unlink. An element has `T* next` and `T** link`,
// the address of the pointer that leads to it. All zeros is an empty list.
template <typename T>
struct plx_list {
    T* head = nullptr;
    T** tail = nullptr;  // Meaningful only while the list is not empty.

    bool empty() const { return head == nullptr; }

    void append(T* element) {
        T** link = head ? tail : &head;
        element->next = nullptr;
        element->link = link;
        *link = element;
        tail = &element->next;
    }

    // Appends when `position` is null.
    void insert_before(T* position, T* element) {
        if (!position)
            return append(element);
        element->next = position;
        element->link = position->link;
        *element->link = element;
        position->link = &element->next;
    }

    void remove(T* element) {
        *element->link = element->next;
        if (element->next)
            element->next->link = element->link;
        else
            tail = element->link;
    }

    template <typename Predicate>
    T* find(Predicate matches) const {
        T* element = head;
        while (element && !matches(element))
            element = element->next;
        return element;
    }
};
