#include "kfx/core/CObject.h"

#include <cstdio>
#include <cstring>

#include "kfx/abi/handshake.h"

constinit CObjectTree* CObjectTree::base = nullptr;
constinit CObjectTree::LockFunction CObjectTree::MutexGet = nullptr;
constinit CObjectTree::LockFunction CObjectTree::MutexGive = nullptr;
constinit void* CObjectTree::mutexHandle = nullptr;
constinit InfoOutputter CObject::infoOutputterDefault = nullptr;
constinit CRoot* CRoot::instance = nullptr;

namespace {
constinit bool firstCheckDone = false;
}  // namespace

extern "C" int _kfxFirstCheck() {
    if (firstCheckDone)
        return 0;
    firstCheckDone = true;
    return 1;
}

// ---- CObjectTree --------------------------------------------------------------------------------

void CObjectTree::Lock() {
    if (MutexGet)
        MutexGet(mutexHandle);
}

void CObjectTree::Unlock() {
    if (MutexGet && MutexGive)
        MutexGive(mutexHandle);
}

CObjectTree::CObjectTree(CObject* object, CObjectTree* parent) {
    if (_kfxFirstCheck()) {
        // The very first node: nothing in the class data can be trusted yet.
        base = nullptr;
        MutexGet = nullptr;
        MutexGive = nullptr;
        mutexHandle = nullptr;
    } else {
        Lock();
    }
    if (!parent && object)
        parent = Base();
    m_parent = parent;
    if (parent) {
        auto* link = new sLink{};
        if (link) {
            link->child = this;
            link->next = parent->m_children;
            parent->m_children = link;
            parent->m_childCount++;
        }
    }
    m_object = object;
    Unlock();
}

CObjectTree::~CObjectTree() {
    Lock();
    if (m_parent) {
        for (sLink** at = &m_parent->m_children; *at; at = &(*at)->next)
            if ((*at)->child == this) {
                sLink* link = *at;
                *at = link->next;
                m_parent->m_childCount--;
                delete link;
                break;
            }
    }
    while (sLink* link = m_children) {
        m_children = link->next;
        m_childCount--;
        CObjectTree* child = link->child;
        delete link;
        child->m_parent = nullptr;  // already unlinked from this node
        if (child->m_object)
            delete child->m_object;
        else
            delete child;
    }
    Unlock();
    if (base && base != this && base->m_childCount == 0) {
        CObjectTree* old = base;
        base = nullptr;
        delete old;
    }
    if (base == this)
        base = nullptr;
}

int CObjectTree::DbgLevelSet(int level) {
    const int previous = m_debugLevel;
    m_debugLevel = level;
    return previous;
}

CObjectTree* CObjectTree::Base() {
    if (!base)
        base = new CObjectTree(nullptr, nullptr);
    return base;
}

void CObjectTree::Initialize(LockFunction get, LockFunction give, void* handle) {
    Base();
    MutexGet = get;
    MutexGive = get ? give : nullptr;
    mutexHandle = handle;
}

void CObjectTree::ForgetAll() {
    base = nullptr;
    MutexGet = nullptr;
    MutexGive = nullptr;
    mutexHandle = nullptr;
}

CObjectTree* CObjectTree::Child(int index) const {
    if (index < 0)
        return nullptr;
    Lock();
    const sLink* link = m_children;
    for (int i = 0; link && i < index; i++)
        link = link->next;
    CObjectTree* found = link ? link->child : nullptr;
    Unlock();
    return found;
}

CObjectTree* CObjectTree::MatchInternal(int (*compare)(CObject*, void*), void* user) {
    for (const sLink* link = m_children; link; link = link->next) {
        CObjectTree* child = link->child;
        if (child->m_object && compare(child->m_object, user) == 0)
            return child;
        if (CObjectTree* below = child->MatchInternal(compare, user))
            return below;
    }
    return nullptr;
}

CObjectTree* CObjectTree::Match(int (*compare)(CObject*, void*), void* user) {
    Lock();
    CObjectTree* found = MatchInternal(compare, user);
    Unlock();
    return found;
}

void CObjectTree::VisitDescendants(void (*visit)(CObject*, void*), void* user) {
    for (const sLink* link = m_children; link; link = link->next) {
        if (link->child->m_object)
            visit(link->child->m_object, user);
        link->child->VisitDescendants(visit, user);
    }
}

void CObjectTree::ForEachDescendant(void (*visit)(CObject*, void*), void* user) {
    Lock();
    VisitDescendants(visit, user);
    Unlock();
}

// ---- CObject ------------------------------------------------------------------------------------

InfoOutputter CObject::DefaultOrNull() {
    return infoOutputterDefault ? infoOutputterDefault : &InfoOutputterNull;
}

CObject::CObject(const char* name, CObject* parent) {
    m_node = new CObjectTree(this, parent ? parent->m_node : nullptr);
    std::strncpy(m_name, name, kNameLength - 1);
    m_name[kNameLength - 1] = '\0';
    m_marker = kHandshakeWord;
    m_outputter = DefaultOrNull();
    CObject::DbgLevelSet(kDbgLevelDefault);
}

CObject::~CObject() {
    m_marker = 0;
    CObjectTree* node = m_node;
    m_node = nullptr;
    delete node;
}

int CObject::DbgLevelSet(int level) {
    const int previous = m_debugLevel;
    m_debugLevel = level;
    return previous;
}

CObject* CObject::Parent() const {
    return m_node && m_node->Parent() ? m_node->Parent()->Object() : nullptr;
}

int CObject::ChildTot() const {
    return m_node ? static_cast<int>(m_node->ChildCount()) : 0;
}

CObject* CObject::Child(int index) const {
    CObjectTree* node = m_node ? m_node->Child(index) : nullptr;
    return node ? node->Object() : nullptr;
}

void CObject::Info() const {
    if (const CObject* parent = Parent())
        m_outputter("OBJECT: %s child of %s\n", m_name, parent->m_name);
    else
        m_outputter("OBJECT: %s\n", m_name);
    m_outputter("  this = %p, children = %d, debug level = %d\n", static_cast<const void*>(this),
                ChildTot(), m_debugLevel);
}

void CObject::Info(InfoOutputter outputter) {
    m_outputter = outputter ? outputter : DefaultOrNull();
    Info();
    m_outputter = DefaultOrNull();
}

void CObject::InfoRecursive(InfoOutputter outputter) {
    Info(outputter);
    if (!m_node)
        return;
    m_node->ForEachDescendant(
        [](CObject* object, void* user) { object->Info(reinterpret_cast<InfoOutputter>(user)); },
        reinterpret_cast<void*>(outputter));
}

int CObject::DbgRecursiveSet(int level) {
    if (m_node)
        m_node->ForEachDescendant(
            [](CObject* object, void* user) { object->DbgLevelSet(*static_cast<int*>(user)); },
            &level);
    return DbgLevelSet(level);
}

char* CObject::NameAppend(char* buffer, const char* suffix) const {
    std::snprintf(buffer, kNameLength, "%s%s", m_name, suffix);
    return buffer;
}

char* CObject::NameAppend(char* buffer, const char* suffix, int number) const {
    std::snprintf(buffer, kNameLength, "%s%s%02d", m_name, suffix, number);
    return buffer;
}

char* CObject::NameAppend(char* buffer, int number, const char* suffix) const {
    std::snprintf(buffer, kNameLength, "%s%02d%s", m_name, number, suffix);
    return buffer;
}

CObject* CObject::GetByName(const char* name) {
    if (!name)
        return nullptr;
    CObjectTree* found = CObjectTree::Base()->Match(
        [](CObject* object, void* user) {
            return std::strcmp(object->m_name, static_cast<const char*>(user));
        },
        const_cast<char*>(name));
    return found ? found->Object() : nullptr;
}

bool CObject::IsObject(const void* pointer) {
    return pointer && static_cast<const CObject*>(pointer)->m_marker == kHandshakeWord;
}

int CObject::StringDelimiter(InfoOutputter outputter, const char* title) {
    if (!outputter)
        return 0;
    constexpr size_t kWidth = 79;
    char line[kWidth + 1];
    size_t used = 0;
    if (title) {
        const int n = std::snprintf(line, sizeof(line), "- %s ", title);
        used = n < 0 ? 0 : (static_cast<size_t>(n) > kWidth ? kWidth : static_cast<size_t>(n));
    }
    for (size_t i = used; i < kWidth; i++)
        line[i] = '-';
    line[kWidth] = '\0';
    int sum = outputter("\n");
    sum += outputter("%s\n", line);
    sum += outputter("\n");
    return sum;
}

int CObject::InfoOutputterNull(const char*, ...) {
    return 0;
}

// ---- CRoot --------------------------------------------------------------------------------------

CRoot* CRoot::Instance() {
    if (!instance)
        instance = new CRoot();
    return instance;
}

CRoot::~CRoot() {
    instance = nullptr;
}
