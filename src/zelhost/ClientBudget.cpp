/*
 * Fits the number of clients to the process's limit on open descriptors, refusing a number the
 * user gave and lowering a default.
 */
#include "zelhost/ClientBudget.h"

#include <algorithm>

#include "runtime/StringFormat.h"

namespace zel {

ClientBudget fitClientsToDescriptors(const HostOptions& options, std::uint64_t descriptorLimit) {
    const int perClient = kDescriptorsPerClient;
    // Compared before subtracting, since the unsigned difference would wrap for a limit below 64.
    // A limit of 256 leaves 192.
    const std::uint64_t spare = descriptorLimit > kReservedDescriptors ? descriptorLimit - kReservedDescriptors : 0;
    // The cap of 100000, also the most --max-clients accepts, keeps a huge limit within int.
    const int fitting = static_cast<int>(std::min<std::uint64_t>(spare / perClient, 100000));
    const unsigned long long limit = descriptorLimit;
    const std::string raise = "raise it with ulimit -n, or LimitNOFILE= in the service's unit";
    ClientBudget budget;
    if (options.maxClients <= fitting) {
        budget.maxClients = options.maxClients;
    } else if (fitting < 1) {
        // Tested before maxClientsGiven, so that no message suggests asking for 0 clients.
        budget.error = formatString("the limit of %llu open descriptors leaves none for clients (%s)", limit,
                                    raise.c_str());
    } else if (options.maxClientsGiven) {
        budget.error = formatString(
            "--max-clients %d needs %d open descriptors, but the limit is %llu: ask for at most %d, or %s",
            options.maxClients, options.maxClients * perClient + kReservedDescriptors, limit, fitting, raise.c_str());
    } else {
        budget.maxClients = fitting;
        budget.lowered = formatString("Clients limited to %d (not %d): the limit of %llu open descriptors holds no more; %s",
                                      fitting, options.maxClients, limit, raise.c_str());
    }
    return budget;
}

}  // namespace zel
