#pragma once

// The root of every framework object: a short name, a place in one tree of objects, a debug
// level and a report. A parent owns its children: deleting an object deletes its subtree.

#include <cstddef>
#include <cstdint>

#include "kfx/os/heap.h"

// Debug levels: an object prints errors at 10 and more, warnings and traces at 20 and more.
inline constexpr int kDbgLevelSilent = 0;
inline constexpr int kDbgLevelError = 10;
inline constexpr int kDbgLevelWarning = 20;
inline constexpr int kDbgLevelDefault = 20;

using InfoOutputter = int (*)(const char* format, ...);

class CObject;

// A node of the object tree. Children are listed newest first, each in a link of its own.
class CObjectTree : public CHeapAllocated {
public:
    using LockFunction = void (*)(void* handle);

    CObjectTree(CObject* object, CObjectTree* parent);
    virtual ~CObjectTree();
    virtual int DbgLevelSet(int level);
    virtual uint64_t SpecialFn(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }

    // The parent of every top-level object, made on demand.
    static CObjectTree* Base();
    // Installs the tree lock; it must let its owner take it again. Nulls remove it.
    static void Initialize(LockFunction get, LockFunction give, void* handle);

    CObjectTree* Parent() const { return m_parent; }
    CObject* Object() const { return m_object; }
    size_t ChildCount() const { return m_childCount; }
    CObjectTree* Child(int index) const;
    // The first node below this one, depth first, for whose object `compare` gives 0.
    CObjectTree* Match(int (*compare)(CObject*, void*), void* user);
    CObjectTree* MatchInternal(int (*compare)(CObject*, void*), void* user);

    // Runs `visit` on every descendant's object, depth first, under the tree lock.
    void ForEachDescendant(void (*visit)(CObject*, void*), void* user);

    static void Lock();
    static void Unlock();
    // Forgets the whole tree without deleting anything: for a start over a fresh heap.
    static void ForgetAll();

private:
    struct sLink : CHeapAllocated {
        CObjectTree* child;
        sLink* next;
    };

    void VisitDescendants(void (*visit)(CObject*, void*), void* user);

    int m_debugLevel = 0;
    CObjectTree* m_parent = nullptr;
    CObject* m_object = nullptr;
    sLink* m_children = nullptr;
    size_t m_childCount = 0;

    static constinit CObjectTree* base;
    static constinit LockFunction MutexGet;
    static constinit LockFunction MutexGive;
    static constinit void* mutexHandle;
};

class CObject : public CHeapAllocated {
public:
    static constexpr size_t kNameLength = 32;  // with the terminator

    // The name must not be null; it is cut to 31 characters. A null parent makes the object a
    // top-level one.
    CObject(const char* name, CObject* parent);
    virtual ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Returns the previous level.
    virtual int DbgLevelSet(int level);
    // A private side channel of some drivers and parsers; 0 elsewhere.
    virtual uint64_t SpecialFn(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }
    // Prints the object's report through InfoOut().
    virtual void Info() const;

    // Prints the report through `outputter` (null: the default one).
    void Info(InfoOutputter outputter);
    // The report of the object and of every descendant, depth first.
    void InfoRecursive(InfoOutputter outputter);
    // Sets the level of every descendant and then of the object; returns its previous level.
    int DbgRecursiveSet(int level);

    const char* Name() const { return m_name; }
    int DbgLevelGet() const { return m_debugLevel; }
    CObject* Parent() const;
    int ChildTot() const;
    // Position 0 is the newest child; null outside [0, ChildTot()).
    CObject* Child(int index) const;
    CObjectTree* Node() const { return m_node; }

    // The name followed by `suffix`; by `suffix` and two digits; by two digits and `suffix`.
    // Each writes at most 32 bytes with the terminator and returns `buffer`.
    char* NameAppend(char* buffer, const char* suffix) const;
    char* NameAppend(char* buffer, const char* suffix, int number) const;
    char* NameAppend(char* buffer, int number, const char* suffix) const;

    // The first object of the whole tree with that name, depth first from the base; null if none.
    static CObject* GetByName(const char* name);
    static bool IsObject(const void* pointer);
    // "\n", a line of 79 characters starting "- title ", "\n"; the sum of the outputter's results.
    static int StringDelimiter(InfoOutputter outputter, const char* title);
    static int InfoOutputterNull(const char*, ...);

    // The outputter of reports; the environment installs the logger's Print.
    static constinit InfoOutputter infoOutputterDefault;

protected:
    // The function that Info prints through.
    InfoOutputter InfoOut() const { return m_outputter; }

private:
    static InfoOutputter DefaultOrNull();

    int m_debugLevel = 0;
    uint32_t m_marker = 0;
    CObjectTree* m_node = nullptr;
    char m_name[kNameLength] = {};
    InfoOutputter m_outputter = nullptr;
};

// The top object under which objects without a natural parent hang.
class CRoot : public CObject {
public:
    static CRoot* Instance();
    ~CRoot() override;

private:
    CRoot() : CObject("ROOT", nullptr) {}
    static constinit CRoot* instance;
};

// 1 on its first call in the life of the program, 0 afterwards.
extern "C" int _kfxFirstCheck();
