#pragma once

#include <cstdint>

// Adds up the ISP time spent in numbered code sections, for reading with a debugger. For one task.
// Operations return 0, or -1 for a node that does not exist.
class CProfileUtility {
public:
    static constexpr uint32_t kNodeCount = 20;

    struct sNode {
        char name[15];  // the first one given
        bool named;
        bool running;
        uint32_t count;
        uint64_t start;
        uint64_t ticks;
    };

    int clear();
    int startNode(uint32_t node, const char* name);
    int stopNode(uint32_t node);
    // Adds a duration that was measured elsewhere.
    int updateNode(uint32_t node, const char* name, uint64_t ticks);
    // This firmware formats no summaries.
    const char* summary(uint32_t) const { return nullptr; }

    const sNode& Node(uint32_t node) const { return m_nodes[node]; }
    int32_t LastStarted() const { return m_lastStarted; }

private:
    sNode m_nodes[kNodeCount]{};
    int32_t m_lastStarted = -1;
};
