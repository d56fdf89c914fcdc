/*
 * Accumulates ticks and a count for each node, either from a startNode and stopNode pair around
 * the section or from a duration handed to updateNode. A node holds one start time, so starting it
 * again before stopNode discards the earlier start.
 */
#include "camera/common/util/CProfileUtility.h"

#include <cstring>

#include "camera/common/util/isp_clock.h"

namespace {

void NameOnce(CProfileUtility::sNode& node, const char* name) {
    // Copies at most 14 characters; the last byte stays zero from initialisation and ends the
    // string.
    if (!node.named)
        std::strncpy(node.name, name, sizeof(node.name) - 1);
    node.named = true;
}

}  // namespace

int CProfileUtility::clear() {
    *this = {};
    return 0;
}

int CProfileUtility::startNode(uint32_t node, const char* name) {
    if (node >= kNodeCount)
        return -1;
    NameOnce(m_nodes[node], name);
    m_nodes[node].running = true;
    m_nodes[node].start = IspTimeCodeGet();
    m_lastStarted = static_cast<int32_t>(node);
    return 0;
}

int CProfileUtility::stopNode(uint32_t node) {
    if (node >= kNodeCount)
        return -1;
    m_nodes[node].ticks += IspTimeCodeGet() - m_nodes[node].start;
    m_nodes[node].count++;
    m_nodes[node].running = false;
    return 0;
}

int CProfileUtility::updateNode(uint32_t node, const char* name, uint64_t ticks) {
    if (node >= kNodeCount)
        return -1;
    NameOnce(m_nodes[node], name);
    m_nodes[node].ticks += ticks;
    m_nodes[node].count++;
    return 0;
}
