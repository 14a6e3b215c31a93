// What a neighbour's announcement may make the servent believe: only a servent of the local
// network, with a port and another identifier, is kept, and no more than the table holds.
#include "discovery/Announcement.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "discovery/LocalDiscovery.h"

namespace tessorin::discovery {
namespace {

// The value is in network byte order, as inet_pton stores it. Addresses and masks both come
// through here, so they can be combined bit by bit.
uint32_t ip(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

// Two identifiers in the accepted form, 32 upper-case hex digits. The first is passed as the
// servent's own, the second is what a neighbour announces.
const std::string kOwn = "0123456789ABCDEF0123456789ABCDEF";
const std::string kOther = "FEDCBA9876543210FEDCBA9876543210";

struct Case {
    const char* name;
    const char* address;
    uint16_t port;
    std::vector<std::string> text;
    Verdict verdict;
};

// GoogleTest finds this by argument lookup and names the case in its messages; otherwise it would
// print the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class JudgeAnnouncement : public ::testing::TestWithParam<Case> {};

TEST_P(JudgeAnnouncement, GivesItsVerdict) {
    const Case& c = GetParam();
    // A home network 192.168.1.0/24 and a point-to-point /32.
    const std::vector<LocalNetwork> networks = {{ip("192.168.1.10"), ip("255.255.255.0")},
                                                {ip("10.8.0.5"), ip("255.255.255.255")}};
    Announcement announcement{ip(c.address), c.port, c.text};
    std::string identifier;
    EXPECT_EQ(judgeAnnouncement(announcement, networks, kOwn, identifier), c.verdict);
    // The identifier is filled in for the servent's own announcement too, since it has to be read
    // before it can be recognised. With every other verdict it must stay empty.
    EXPECT_EQ(identifier.empty(),
              c.verdict != Verdict::Accepted && c.verdict != Verdict::OwnServent);
}

const std::string kId = "id=" + kOther;
// A single entry that fills kMaxTextBytes by itself; with the 35 characters of kId beside it the
// text is larger than that.
const std::string kLong(kMaxTextBytes, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeAnnouncement,
    ::testing::Values(
        Case{"a_neighbour", "192.168.1.20", 6346, {kId}, Verdict::Accepted},
        Case{"beside_other_entries", "192.168.1.20", 7000, {"v=1", kId, "x"}, Verdict::Accepted},
        Case{"the_point_to_point_peer", "10.8.0.5", 6346, {kId}, Verdict::Accepted},
        Case{"port_zero", "192.168.1.20", 0, {kId}, Verdict::NoPort},
        Case{"loopback", "127.0.0.1", 6346, {kId}, Verdict::NotLocal},
        Case{"zero_address", "0.0.0.0", 6346, {kId}, Verdict::NotLocal},
        Case{"multicast", "224.0.0.251", 6346, {kId}, Verdict::NotLocal},
        Case{"limited_broadcast", "255.255.255.255", 6346, {kId}, Verdict::NotLocal},
        Case{"the_network_broadcast", "192.168.1.255", 6346, {kId}, Verdict::NotLocal},
        Case{"the_network_address", "192.168.1.0", 6346, {kId}, Verdict::NotLocal},
        Case{"another_network", "192.168.2.20", 6346, {kId}, Verdict::NotLocal},
        Case{"a_public_address", "198.51.100.7", 6346, {kId}, Verdict::NotLocal},
        Case{"oversized_text", "192.168.1.20", 6346, {kId, kLong}, Verdict::OversizedText},
        Case{"too_many_entries",
             "192.168.1.20",
             6346,
             {kId, "a", "b", "c", "d", "e", "f", "g", "h"},
             Verdict::OversizedText},
        Case{"no_identifier", "192.168.1.20", 6346, {"v=1"}, Verdict::NoIdentifier},
        Case{"empty_text", "192.168.1.20", 6346, {}, Verdict::NoIdentifier},
        Case{"lower_case_identifier",
             "192.168.1.20",
             6346,
             {"id=fedcba9876543210fedcba9876543210"},
             Verdict::NoIdentifier},
        Case{"short_identifier", "192.168.1.20", 6346, {"id=FEDCBA"}, Verdict::NoIdentifier},
        Case{"identifier_with_a_zero_byte",
             "192.168.1.20",
             6346,
             {std::string("id=FEDCBA9876543210FEDCBA987654321\0", 35)},
             Verdict::NoIdentifier},
        Case{"its_own_announcement", "192.168.1.10", 6346, {"id=" + kOwn}, Verdict::OwnServent}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Under a zero mask every address equals the network's, so a bare mask comparison would make any
// address on the internet local.
TEST(JudgeAnnouncement, NoNetworkMeansNothingIsLocal) {
    std::string identifier;
    Announcement announcement{ip("192.168.1.20"), 6346, {kId}};
    EXPECT_EQ(judgeAnnouncement(announcement, {}, kOwn, identifier), Verdict::NotLocal);
    // A default route's zero mask is no network of its own.
    EXPECT_EQ(judgeAnnouncement(announcement, {{ip("192.168.1.10"), 0}}, kOwn, identifier),
              Verdict::NotLocal);
}

// Gives each number its own identifier and port, so that entries can be told apart: 10 becomes 31
// characters ending in A after the zeros, with port 20010. The buffer needs 33 bytes for 32 digits
// and the terminator. The port must fit 16 bits, so i may not pass 45535.
Neighbour neighbour(int i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032X", i);
    return Neighbour{id, ip("192.168.1.20"), static_cast<uint16_t>(20000 + i)};
}

// A full table refuses newcomers instead of pushing out older entries, so a flood cannot drive
// away neighbours that are already known.
TEST(NeighbourTable, AFloodIsBoundedAndTheFirstStay) {
    NeighbourTable table;
    for (int i = 0; i < 1000; ++i) table.put("flood " + std::to_string(i), neighbour(i));
    ASSERT_EQ(table.size(), kMaxNeighbours);
    EXPECT_EQ(table.neighbours().front(), neighbour(0));
    // Entries stay in the order they came, so the last one kept is number kMaxNeighbours - 1.
    EXPECT_EQ(table.neighbours().back(), neighbour(static_cast<int>(kMaxNeighbours) - 1));
    // A name that goes makes room for the next one.
    table.remove("flood 3");
    EXPECT_TRUE(table.put("late", neighbour(5000)));
    EXPECT_EQ(table.size(), kMaxNeighbours);
    // Only one place was freed and "late" has taken it.
    EXPECT_FALSE(table.put("later", neighbour(5001)));
}

TEST(NeighbourTable, OneServentIsKeptOnceUnderTheNameItCameWith) {
    NeighbourTable table;
    EXPECT_TRUE(table.put("a on eth0", neighbour(1)));
    // The same servent seen on another interface, or under another name.
    EXPECT_FALSE(table.put("a on wlan0", neighbour(1)));
    // Its own name moves it to another port.
    Neighbour moved = neighbour(1);
    // Same identifier, same name, another port: an update of the entry and not a second servent.
    moved.port = 7000;
    EXPECT_TRUE(table.put("a on eth0", moved));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.neighbours()[0].port, 7000);
    // Another name cannot take the identifier another name holds.
    EXPECT_TRUE(table.put("b", neighbour(2)));
    EXPECT_FALSE(table.put("b", neighbour(1)));
    // The refused put leaves the entry of "b" as it was, neither changed nor removed.
    EXPECT_EQ(table.neighbours()[1], neighbour(2));
    // Removing a name the table does not hold does nothing; the size of 1 after both calls shows
    // that only "a on eth0" went.
    table.remove("unknown");
    table.remove("a on eth0");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.neighbours()[0], neighbour(2));
}

// Without a system bus (the tests' DBUS_SYSTEM_BUS_ADDRESS names a socket that is not there)
// discovery says so at once, finds nobody and ends at once, whatever it was asked.
TEST(LocalDiscovery, WithoutABusItWaitsForOneAndEndsAtOnce) {
    // Taken before the object is built, so the limit at the end covers construction, the wait for
    // a state and destruction together.
    const auto start = std::chrono::steady_clock::now();
    {
        LocalDiscovery discovery(kOwn);
        discovery.publish(6346);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The state changes on its own while this thread polls. The deadline turns a state that
        // never changes into a failed expectation instead of a test that hangs.
        while (discovery.state() == DiscoveryState::Starting &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(discovery.state(), DiscoveryState::Connecting);
        EXPECT_GE(discovery.generation(), 1u);
        EXPECT_TRUE(discovery.neighbours().empty());
        // Requests made just before the destructor runs: the end must not wait for either of them
        // to be carried out.
        discovery.publish(0);
        discovery.publish(7000);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tessorin::discovery
