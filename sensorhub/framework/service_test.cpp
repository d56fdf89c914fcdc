// The dispatcher's named-property messages on a service of its own: names are cut to what the
// request holds, and a name length that runs past the request is refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sensorhub/framework/SNXService.h"

namespace {

class NamedProperties final : public SNXService {
public:
    std::string name;
    uint32_t valueSize = 0;
    int calls = 0;
    SNXStatus setPropertyByName(const char* n, const void*, uint32_t size, void*) override {
        name = n;
        valueSize = size;
        ++calls;
        return kSNXSuccess;
    }
    SNXStatus getPropertyByName(const char* n, void*, uint32_t* size, void*) override {
        name = n;
        *size = 0;
        ++calls;
        return kSNXSuccess;
    }
};

// {u64 client 0, u32 name length, the name bytes, the value bytes}.
std::vector<uint8_t> SetRequest(uint32_t length, const std::string& text, uint32_t value) {
    std::vector<uint8_t> r(12);
    std::memcpy(r.data() + 8, &length, 4);
    r.insert(r.end(), text.begin(), text.end());
    r.insert(r.end(), value, 0x5A);
    return r;
}

TEST(ServiceDispatch, NamedPropertiesStayWithinTheRequest) {
    NamedProperties service;
    SNXServiceRecord record = SNX_record("named", &service);
    const struct {
        uint32_t length;
        std::string text;
        uint32_t value;
        SNXStatus status;
        std::string name;
        uint32_t valueSize;
    } kSets[] = {
        {5, std::string("temp\0", 5), 3, kSNXSuccess, "temp", 3},
        // The length counts a NUL that is not there: the last character goes.
        {4, "temp", 2, kSNXSuccess, "tem", 2},
        // A length beyond the request would wrap the value's size: refused, nothing called.
        {40, "temp", 2, kSNXErrorBadArgument, "", 0},
    };
    for (const auto& c : kSets) {
        service = {};
        const std::vector<uint8_t> request = SetRequest(c.length, c.text, c.value);
        EXPECT_EQ(
            SNX_service_send_message(&record, kMsgSetPropertyByName,
                                     reinterpret_cast<SNXArg>(request.data()), request.size()),
            c.status)
            << c.length;
        EXPECT_EQ(service.name, c.name) << c.length;
        EXPECT_EQ(service.valueSize, c.valueSize) << c.length;
    }
    // A get by name reads no further than the request: "ab" without its NUL gives "a".
    service = {};
    std::vector<uint8_t> get(8);
    get.insert(get.end(), {'a', 'b'});
    uint8_t reply[8];
    uint32_t replySize = sizeof reply;
    EXPECT_EQ(SNX_service_send_message(
                  &record, kMsgGetPropertyByName, reinterpret_cast<SNXArg>(get.data()), get.size(),
                  reinterpret_cast<SNXArg>(reply), reinterpret_cast<SNXArg>(&replySize)),
              kSNXSuccess);
    EXPECT_EQ(service.name, "a");
}

}  // namespace
