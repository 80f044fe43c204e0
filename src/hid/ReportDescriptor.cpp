/*
 * Walks a HID report descriptor item by item and totals the bits of each report to find the
 * longest of each kind. run() takes items from nextItem() and hands them to apply(), which updates
 * the global state, remembers the first usage or, at a main item, adds size times count to the
 * report with the current id. A failure at any item ends the parse without a result, so partial
 * lengths never get out. A Parser goes through its bytes once and serves for a single run.
 */
#include "hid/ReportDescriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace zel {
namespace {

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

// Main item tags.
constexpr std::uint8_t kInput = 0x8;
constexpr std::uint8_t kOutput = 0x9;
constexpr std::uint8_t kCollection = 0xA;
constexpr std::uint8_t kFeature = 0xB;
constexpr std::uint8_t kEndCollection = 0xC;
// Global item tags.
constexpr std::uint8_t kUsagePage = 0x0;
constexpr std::uint8_t kReportSize = 0x7;
constexpr std::uint8_t kReportId = 0x8;
constexpr std::uint8_t kReportCount = 0x9;
constexpr std::uint8_t kPush = 0xA;
constexpr std::uint8_t kPop = 0xB;
// Local item tags.
constexpr std::uint8_t kUsage = 0x0;

constexpr std::uint8_t kLongItemPrefix = 0xFE;

struct GlobalState {
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

struct Item {
    std::uint8_t type = 0;
    std::uint8_t tag = 0;
    std::uint32_t data = 0;
};

// Bits per report, by report id, for each of input, output and feature.
using ReportBits = std::map<std::uint32_t, std::uint64_t>;

class Parser {
public:
    explicit Parser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<HidCapabilities> run() {
        while (position_ < bytes_.size()) {
            std::optional<Item> item = nextItem();
            if (!item) return std::nullopt;
            if (!apply(*item)) return std::nullopt;
        }
        if (depth_ != 0) return std::nullopt;
        HidCapabilities caps;
        caps.usagePage = topUsagePage_;
        caps.usage = topUsage_;
        caps.inputReportLength = lengthOf(input_);
        caps.outputReportLength = lengthOf(output_);
        caps.featureReportLength = lengthOf(feature_);
        return caps;
    }

private:
    // Short items carry 0, 1, 2 or 4 data bytes; long items are skipped whole.
    std::optional<Item> nextItem() {
        std::uint8_t prefix = bytes_[position_++];
        if (prefix == kLongItemPrefix) {
            // position_ never passes the end, so this subtraction cannot wrap; sizes are checked
            // this way before the bytes are read.
            if (bytes_.size() - position_ < 2) return std::nullopt;
            std::size_t dataSize = bytes_[position_];
            position_ += 2;
            if (bytes_.size() - position_ < dataSize) return std::nullopt;
            position_ += dataSize;
            return Item{0xFF, 0xFF, 0};  // no meaning for lengths
        }
        // The prefix packs size, type and tag: 0x75 is size 1, type 1 (global) and tag 7 (report
        // size), so 0x75 0x08 sets 8 bits per field.
        std::size_t size = prefix & 0x3;
        if (size == 3) size = 4;
        if (bytes_.size() - position_ < size) return std::nullopt;
        Item item;
        item.type = static_cast<std::uint8_t>((prefix >> 2) & 0x3);
        item.tag = static_cast<std::uint8_t>(prefix >> 4);
        for (std::size_t i = 0; i < size; ++i) {
            // Data is little-endian and taken as unsigned: the bytes 0x00 0xFF give 0xFF00.
            item.data |= static_cast<std::uint32_t>(bytes_[position_ + i]) << (8 * i);
        }
        position_ += size;
        return item;
    }

    bool apply(const Item& item) {
        switch (item.type) {
            case kMain: return applyMain(item);
            case kGlobal: return applyGlobal(item);
            case kLocal:
                // Further usages are ignored until a main item clears the first, since only the
                // first one can name the collection.
                if (item.tag == kUsage && !firstUsage_) firstUsage_ = item.data;
                return true;
            default: return true;  // reserved and long items
        }
    }

    bool applyMain(const Item& item) {
        // Widened before multiplying, as the product of two 32-bit values may need 64 bits.
        std::uint64_t bits = static_cast<std::uint64_t>(global_.reportSize) * global_.reportCount;
        switch (item.tag) {
            case kInput: input_[global_.reportId] += bits; break;
            case kOutput: output_[global_.reportId] += bits; break;
            case kFeature: feature_[global_.reportId] += bits; break;
            case kCollection:
                // Has to run before firstUsage_ is cleared below. Later top-level collections
                // leave the usage alone, but their reports still count towards the lengths.
                if (depth_ == 0 && !sawTopCollection_) takeTopLevelUsage();
                ++depth_;
                break;
            case kEndCollection:
                if (depth_ == 0) return false;
                --depth_;
                break;
            default: break;
        }
        firstUsage_.reset();  // local items last until the next main item
        return true;
    }

    void takeTopLevelUsage() {
        sawTopCollection_ = true;
        // Without a usage before the collection this is 0. A usage of 0xFF000001 gives page 0xFF00
        // and usage 1, whatever the global page is.
        std::uint32_t usage = firstUsage_.value_or(0);
        // A four-byte usage carries its own usage page in the high half.
        topUsagePage_ = static_cast<std::uint16_t>(usage > 0xFFFF ? usage >> 16 : global_.usagePage);
        topUsage_ = static_cast<std::uint16_t>(usage & 0xFFFF);
    }

    bool applyGlobal(const Item& item) {
        switch (item.tag) {
            case kUsagePage: global_.usagePage = item.data; break;
            case kReportSize: global_.reportSize = item.data; break;
            case kReportCount: global_.reportCount = item.data; break;
            case kReportId:
                // Fields declared without a report id are gathered under 0, so a descriptor may
                // not name that id itself; the upper limit is what one byte holds.
                if (item.data == 0 || item.data > 0xFF) return false;
                global_.reportId = item.data;
                break;
            // Saves a copy; the current values stay in force until an item changes them.
            case kPush: stack_.push_back(global_); break;
            case kPop:
                if (stack_.empty()) return false;
                global_ = stack_.back();
                stack_.pop_back();
                break;
            default: break;  // logical and physical ranges, units: no effect on lengths
        }
        return true;
    }

    // Takes the largest report, not the sum of them: 64 fields of 8 bits are 512 bits, so 64 bytes
    // plus 1 gives 65, while 12 bits round up to 2 bytes and give 3. Results above 65535 are
    // capped.
    static std::uint16_t lengthOf(const ReportBits& reports) {
        std::uint64_t largestBits = 0;
        bool any = false;
        for (const auto& [id, bits] : reports) {
            // A report whose fields add up to no bits must not turn "no report of this kind" into
            // a length of 1.
            if (bits == 0) continue;
            any = true;
            largestBits = std::max(largestBits, bits);
        }
        if (!any) return 0;
        std::uint64_t bytes = (largestBits + 7) / 8 + 1;
        return static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes, 0xFFFF));
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    GlobalState global_;
    std::vector<GlobalState> stack_;
    std::optional<std::uint32_t> firstUsage_;
    int depth_ = 0;
    bool sawTopCollection_ = false;
    std::uint16_t topUsagePage_ = 0;
    std::uint16_t topUsage_ = 0;
    ReportBits input_;
    ReportBits output_;
    ReportBits feature_;
};

}  // namespace

// An empty descriptor does not count as malformed: the loop never runs, and the result holds zero
// usages and lengths.
std::optional<HidCapabilities> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    return Parser(descriptor).run();
}

}  // namespace zel
