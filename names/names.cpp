#include "names/names.h"

#include "include/opos.h"

namespace kavro {

namespace {

struct Named {
    long value;
    std::string_view name;
};

constexpr Named kResultCodes[] = {
    {OPOS_SUCCESS, "OPOS_SUCCESS"},         {OPOS_E_CLOSED, "OPOS_E_CLOSED"},
    {OPOS_E_CLAIMED, "OPOS_E_CLAIMED"},     {OPOS_E_NOTCLAIMED, "OPOS_E_NOTCLAIMED"},
    {OPOS_E_NOSERVICE, "OPOS_E_NOSERVICE"}, {OPOS_E_DISABLED, "OPOS_E_DISABLED"},
    {OPOS_E_ILLEGAL, "OPOS_E_ILLEGAL"},     {OPOS_E_NOHARDWARE, "OPOS_E_NOHARDWARE"},
    {OPOS_E_OFFLINE, "OPOS_E_OFFLINE"},     {OPOS_E_NOEXIST, "OPOS_E_NOEXIST"},
    {OPOS_E_EXISTS, "OPOS_E_EXISTS"},       {OPOS_E_FAILURE, "OPOS_E_FAILURE"},
    {OPOS_E_TIMEOUT, "OPOS_E_TIMEOUT"},     {OPOS_E_BUSY, "OPOS_E_BUSY"},
    {OPOS_E_EXTENDED, "OPOS_E_EXTENDED"},
};

template <size_t N>
std::string_view Find(const Named (&table)[N], long value) {
    for (const Named& n : table)
        if (n.value == value) return n.name;
    return {};
}

}  // namespace

std::string_view ResultCodeName(long resultCode) {
    return Find(kResultCodes, resultCode);
}

std::string_view ExtendedCodeName(std::string_view, long, long) {
    return {};
}

std::string_view StatusUpdateName(std::string_view, long status) {
    constexpr Named kPower[] = {{OPOS_SUE_POWER_ONLINE, "OPOS_SUE_POWER_ONLINE"},
                                {OPOS_SUE_POWER_OFF, "OPOS_SUE_POWER_OFF"},
                                {OPOS_SUE_POWER_OFFLINE, "OPOS_SUE_POWER_OFFLINE"},
                                {OPOS_SUE_POWER_OFF_OFFLINE, "OPOS_SUE_POWER_OFF_OFFLINE"}};
    return Find(kPower, status);
}

}  // namespace kavro
