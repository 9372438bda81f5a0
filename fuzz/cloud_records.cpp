// Every reader of the cloud service's answers over one JSON document. A reader either gives a
// record or throws its format error; a user that reads must read back equal from its own form.
#include "services/cloud/cloud_records.h"
#include "services/cloud/cloud_client.h"

#include <cstdint>
#include <cstdlib>

namespace {

using namespace velmora;

template <typename Read>
void attempt(Read read) {
    try {
        read();
    } catch (const CloudFormatError&) {
    } catch (const CloudApiException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Json json = Json::parse(data, data + size, nullptr, false);
    if (!json.is_object())
        return 0;
    attempt([&] {
        const CloudUser user = CloudUser::fromJson(json);
        if (!(CloudUser::fromJson(user.toJson()) == user))
            std::abort();
    });
    attempt([&] { (void)CloudDevice::fromJson(json); });
    attempt([&] { (void)AuthResponse::fromJson(json); });
    attempt([&] { (void)OriginIdCheckResult::fromJson(json); });
    attempt([&] { (void)SyncPullResult::fromJson(json); });
    attempt([&] { (void)RemoteTask::fromJson(json); });
    attempt([&] { (void)CdnConfig::fromJson(json); });
    attempt([&] { (void)readObjectList<CloudDevice>(json, "devices", &CloudDevice::fromJson); });
    return 0;
}
