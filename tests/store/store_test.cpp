// Stored profiles: what is saved loads back equal in every slot, flag and
// index entry (ties and absorbed slots included), through a stream, a file
// and a byte string; and every kind of damaged or foreign file is refused
// with a message naming the fault, loading nothing.
#include "volprofile/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/internals.h"
#include "support/invariants.h"

namespace {

namespace fs = std::filesystem;
using volprofile::format_error;
using volprofile::price_mode;
using volprofile::profile_info;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Offsets of the layout (docs/format.md), for building damaged files.
constexpr std::size_t kHeader = 32;
// Three 4-byte integers (price, high, low) and three 8-byte doubles (volume, a, b): 3 * 4 + 3 * 8
// = 36, with the volume starting at byte 12 of the record.
constexpr std::size_t kRecord = 36;

// One input profile: build fills a container that starts empty, and info is the scale and mode
// saved beside it. The mode is stored as given; build decides by its own calls how the bins are
// made.
struct Fixture {
  const char* name;
  std::function<void(vptest::Inspect&)> build;
  profile_info info;
};

// Equal volumes in several runs, unsorted and sorted; absorbed slots from a
// shrink; bucket-mode bins; odd doubles and a bin whose range is reversed.
const Fixture kFixtures[] = {
    {"empty", [](vptest::Inspect&) {}, {}},
    {"ties in arrival order",
     [](vptest::Inspect& a) {
       // Prices fall from 1000 in steps of 7 while slots are handed out, so arrival order is the
       // reverse of price order. The volumes cycle through 1, 2 and 3, giving runs of 17, 17 and
       // 16 equal volumes whose order must survive a round trip.
       for (int i = 0; i < 50; ++i) a.fnAddTick(1000 - 7 * i, 1.0 + i % 3, i, -i);
     },
     {100, price_mode::range}},
    {"ties sorted by price",
     [](vptest::Inspect& a) {
       for (int i = 0; i < 50; ++i) a.fnAddTick(1000 - 7 * i, 1.0 + i % 3, i, -i);
       a.fnSortByVolumeEx();
     },
     {}},
    {"absorbed slots",
     [](vptest::Inspect& a) {
       // 37 and 500 share no factor, so the 300 prices are distinct and arrive scattered.
       // Shrinking to 40 then leaves many slots in storage that neither index refers to.
       for (int i = 0; i < 300; ++i) a.fnAddTick((i * 37) % 500, 1.0 + i % 5, 0.5, 0.25);
       a.fnShrink(40);
     },
     {1000000000, price_mode::range}},
    {"bucket mode",
     [](vptest::Inspect& a) {
       // Prices run from 90000 to 95187, and every seventh tick has volume 0, so zero volumes pass
       // through the bucket calls too.
       for (int i = 0; i < 400; ++i) a.fnAddTickVerT(90000 + i * 13, 0.1 * (i % 7), 0, 1);
     },
     {10000, price_mode::bucket}},
    {"odd values",
     [](vptest::Inspect& a) {
       // The arguments are price, high, low, so this range has its high (3) below its low (9). The
       // volume is negative zero, which compares equal to 0.0 but has a different bit pattern.
       a.fnAddRange(CSession(5, 3, 9, -0.0, kInf, -kInf));
       // The NaN, which carries a payload, goes into an accumulator and not into the volume,
       // because a NaN volume is refused on loading. 5e-324 is the smallest positive double, lost
       // if denormals are flushed to zero.
       a.fnAddRange(CSession(std::numeric_limits<std::int32_t>::min(), -1,
                             std::numeric_limits<std::int32_t>::min(), kInf, std::nan("0x1234"),
                             5e-324));
       a.fnAddTick(std::numeric_limits<std::int32_t>::max(), -2.5, 0.1, 0.2);
     },
     {}},
};

// The invariants are checked before anything is saved, so a fault in the container shows up here
// and is not mistaken for one in the stored format.
vptest::Inspect Build(const Fixture& f) {
  vptest::Inspect a;
  f.build(a);
  EXPECT_INVARIANTS(a);
  return a;
}

// Call this from inside a running test, since current_test_info() is null elsewhere. Process id
// and test name keep tests running in parallel apart, and a leftover directory of the same name is
// emptied first. The caller removes the directory when done.
std::string TempDir() {
  const fs::path dir =
      fs::temp_directory_path() / ("volprofile_store_test_" + std::to_string(getpid()) + "_" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// The loaded container equals the saved one in every slot, flag and index
// entry, and goes on to behave the same.
void ExpectSameProfile(const CSessionArray& loaded, const CSessionArray& saved) {
  EXPECT_INVARIANTS(loaded);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(loaded), vptest::Capture(saved)));
  // The ticks and the shrink below change the containers, so they run on copies and the arguments
  // stay as they were.
  vptest::Inspect a, b;
  a = loaded;
  b = saved;
  for (int i = 0; i < 200; ++i) {
    // 7919 and 1200 share no factor, so the 200 prices are distinct. They spread over -100 to
    // 1099, starting -100, 619, 138, and the equal volumes of 1.5 add new ties.
    const std::int32_t price = (i * 7919) % 1200 - 100;
    ASSERT_EQ(a.fnAddTick(price, 1.5, 0, 0), b.fnAddTick(price, 1.5, 0, 0));
  }
  // Shrinking picks bins by volume and price neighbours, so a difference in tie order that the
  // return values above did not show can still surface in the final state.
  a.fnShrink(20);
  b.fnShrink(20);
  EXPECT_INVARIANTS(a);
  EXPECT_TRUE(vptest::SameState(vptest::Capture(a), vptest::Capture(b)));
}

TEST(Store, RoundTripThroughStreamFileAndBytes) {
  const std::string dir = TempDir();
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const vptest::Inspect saved = Build(f);

    std::stringstream stream;
    volprofile::save(saved, stream, f.info);
    // Start values that differ from the fixtures' explicit scales, so a load that left info
    // untouched would fail the two comparisons below.
    profile_info info{7, price_mode::bucket};
    ExpectSameProfile(volprofile::load(stream, &info), saved);
    EXPECT_EQ(info.price_scale, f.info.price_scale);
    EXPECT_EQ(info.mode, f.info.mode);

    // The path is the same for all fixtures, so from the second one on save has to replace an
    // existing file.
    const std::string path = dir + "/p.vpf";
    volprofile::save(saved, path, f.info);
    ExpectSameProfile(volprofile::load(path), saved);

    const std::string bytes = volprofile::save_bytes(saved, f.info);
    // The stream and byte string writers must agree byte for byte, so either output can be read by
    // either loader.
    EXPECT_EQ(bytes, stream.str());
    EXPECT_TRUE(volprofile::is_stored_profile(bytes.data(), bytes.size()));
    ExpectSameProfile(volprofile::load_bytes(bytes.data(), bytes.size()), saved);
  }
  // Saving replaced the file each time and left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

// ---- every state the public calls reach ------------------------------------

// A random public call, drawn once and made on any container. Ranges come
// inside, outside and reversed around their price, in both matching modes,
// so that later bins are placed where reference prices fall.
struct Call {
  enum Kind {
    kTick,
    kTickVerT,
    kReplaceTick,
    kRange,
    kRangeVerT,
    kReplaceRangeVerT,
    kAppend,
    kAppendSelf,
    kShrink,
    kSort,
    kClear
  } kind;
  CSession bin;
  int n = 0;
};

class Calls {
 public:
  explicit Calls(std::uint64_t seed) : rng_(seed) {}

  Call Next(const CSessionArray& into) {
    Call c{Call::kTick, CSession(), 0};
    const int r = Below(100);
    // Sizes stay small enough for a whole check after every call.
    if (into.fnGetSize() > 250) return {Call::kShrink, CSession(), 20 + Below(60)};
    c.kind = r < 22   ? Call::kTick
             : r < 32 ? Call::kTickVerT
             : r < 36 ? Call::kReplaceTick
             : r < 62 ? Call::kRange
             : r < 72 ? Call::kRangeVerT
             : r < 75 ? Call::kReplaceRangeVerT
             : r < 85 ? Call::kAppend
             : r < 87 ? Call::kAppendSelf
             : r < 95 ? Call::kShrink
             : r < 99 ? Call::kSort
                      : Call::kClear;
    const std::int32_t p = Price();
    std::int32_t low = p, high = p;
    switch (Below(6)) {
      case 0:  // inside, possibly wide
        low = p - Below(12);
        high = p + Below(12);
        break;
      case 1:  // wholly above its price
        low = p + 1 + Below(30);
        high = low + Below(10);
        break;
      case 2:  // wholly below its price
        high = p - 1 - Below(30);
        low = high - Below(10);
        break;
      case 3:  // low above high
        low = p + Below(20);
        high = low - 1 - Below(20);
        break;
      default:  // one price
        break;
    }
    if (c.kind == Call::kTick || c.kind == Call::kTickVerT || c.kind == Call::kReplaceTick)
      low = high = p;
    c.bin = CSession(p, high, low, Volume(), Below(5) - 2.0, 0.25 * Below(8));
    c.n = 2 + Below(40);
    return c;
  }

  // Makes the call on a (other is what an append takes); the call's result.
  static int Make(const Call& c, vptest::Inspect& a, const CSessionArray& other) {
    const CSession& b = c.bin;
    switch (c.kind) {
      case Call::kTick:
        return a.fnAddTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB);
      case Call::kTickVerT:
        return a.fnAddTickVerT(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB);
      case Call::kReplaceTick:
        return a.fnReplaceTick(b.m_lPrice, b.m_dVolume, b.m_dAccumA, b.m_dAccumB);
      case Call::kRange:
        return a.fnAddRange(b);
      case Call::kRangeVerT:
        return a.fnAddRangeVerT(b);
      case Call::kReplaceRangeVerT:
        return a.fnReplaceRangeVerT(b);
      case Call::kAppend:
        return a.fnAppendArray(other);
      case Call::kAppendSelf:
        return a.fnAppendArray(a);
      case Call::kShrink:
        return a.fnShrink(c.n);
      case Call::kSort:
        return a.fnSortByVolumeEx();
      case Call::kClear:
        a.fnRemoveAll();
        return 1;
    }
    return -1;
  }

 private:
  int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  // Prices in three places: buckets one wide, five wide and fifty wide.
  std::int32_t Price() {
    const int r = Below(10);
    if (r < 6) return -20 + Below(80);
    if (r < 9) return 10000 + Below(120);
    return 100000 + Below(600);
  }
  // Mostly whole numbers, so that equal volumes are common; now and then an
  // infinity, whose sum with the other sign is refused.
  double Volume() {
    const int r = Below(40);
    if (r == 0) return kInf;
    if (r == 1) return -kInf;
    if (r < 5) return 0.5 * Below(3) - 0.5;
    return 1.0 + Below(4);
  }

  std::mt19937_64 rng_;
};

bool PricesFall(const CSessionArray& a) {
  for (int i = 1; i < a.fnGetSize(); ++i)
    if (a.fnGetSessionByPrice(i - 1).m_lPrice > a.fnGetSessionByPrice(i).m_lPrice) return true;
  return false;
}

// Each state a random sequence of public calls reaches is saved and loaded
// back equal in all four arrays; then the loaded container and the original
// take the same 2,000 further calls and agree after each.
TEST(Store, EveryStateOfPublicCallsRoundTrips) {
  int disordered = 0;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Calls calls(seed);
    vptest::Inspect a, other;
    for (int step = 0; step < 150; ++step) {
      const bool into_other = step % 4 == 3;
      vptest::Inspect& target = into_other ? other : a;
      Calls::Make(calls.Next(target), target, into_other ? a : other);
      ASSERT_INVARIANTS_AS_PLACED(target);
      const std::string bytes = volprofile::save_bytes(target);
      const CSessionArray loaded = volprofile::load_bytes(bytes.data(), bytes.size());
      ASSERT_INVARIANTS_AS_PLACED(loaded);
      ASSERT_TRUE(vptest::SameState(vptest::Capture(loaded), vptest::Capture(target)))
          << "step " << step;
      disordered += PricesFall(target) ? 1 : 0;
    }
    // Through a stream as well: the same bytes, the same state.
    std::stringstream stream;
    volprofile::save(a, stream);
    vptest::Inspect b;
    b = volprofile::load(stream);
    ASSERT_TRUE(vptest::SameState(vptest::Capture(b), vptest::Capture(a)));
    for (int step = 0; step < 2000; ++step) {
      const Call c = calls.Next(a);
      const int got = Calls::Make(c, b, other);
      ASSERT_EQ(got, Calls::Make(c, a, other)) << "further call " << step << ", kind " << c.kind;
      ASSERT_INVARIANTS_AS_PLACED(a);
      ASSERT_INVARIANTS_AS_PLACED(b);
      ASSERT_TRUE(vptest::SameState(vptest::Capture(b), vptest::Capture(a)))
          << "further call " << step << ", kind " << c.kind;
    }
  }
  // The sequences did reach what the fault was about.
  EXPECT_GT(disordered, 500);
}

// Loading from a stream must consume exactly one profile and leave the position right behind its
// last checksum; reading ahead would break the second load or swallow the text after it. A file or
// byte string, in contrast, may hold nothing after the profile.
TEST(Store, ProfilesFollowOneAnotherInAStream) {
  const vptest::Inspect first = Build(kFixtures[1]);
  const vptest::Inspect second = Build(kFixtures[3]);
  std::stringstream stream;
  volprofile::save(first, stream, {10, price_mode::range});
  volprofile::save(second, stream, {1, price_mode::bucket});
  stream << "rest";
  profile_info info;
  ExpectSameProfile(volprofile::load(stream, &info), first);
  EXPECT_EQ(info.price_scale, 10u);
  ExpectSameProfile(volprofile::load(stream, &info), second);
  EXPECT_EQ(info.mode, price_mode::bucket);
  std::string rest;
  stream >> rest;
  EXPECT_EQ(rest, "rest");
}

// The bytes of a two-bin profile, field by field as docs/format.md gives them.
TEST(Store, LayoutIsLittleEndianFixedWidth) {
  vptest::Inspect a;
  a.fnAddTick(-3, 2.0, 0.5, 0.0);
  a.fnAddTick(7, 4.0, 0.0, 1.0);
  EXPECT_INVARIANTS(a);
  const std::string bytes = volprofile::save_bytes(a, {100, price_mode::bucket});
  std::string want("\x89VPF\r\n\x1a\n", 8);
  const auto u32 = [&](std::uint32_t v) {
    // Shifting takes the low byte first whatever the byte order of the host: 100 becomes 64 00 00
    // 00 in hex.
    for (int i = 0; i < 4; ++i) want.push_back(static_cast<char>(v >> (8 * i)));
  };
  const auto f64 = [&](double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) want.push_back(static_cast<char>(v >> (8 * i)));
  };
  // Covers whatever has been appended so far, so the place of the call decides its range: 28 bytes
  // for the header checksum, and at the end the whole file before the last four bytes, header
  // checksum included.
  const auto crc = [&] {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(want.data()), static_cast<uInt>(want.size())));
  };
  u32(1);    // version
  u32(1);    // bucket mode
  u32(100);  // price scale
  u32(2);    // slots
  u32(2);    // live bins
  u32(crc());
  // Records follow slot order, which here is arrival order. A tick's bin has price, high and low
  // equal, and -3 is stored in two's complement as fd ff ff ff.
  u32(static_cast<std::uint32_t>(-3)), u32(static_cast<std::uint32_t>(-3)),
      u32(static_cast<std::uint32_t>(-3));
  f64(2.0), f64(0.5), f64(0.0);
  u32(7), u32(7), u32(7);
  f64(4.0), f64(0.0), f64(1.0);
  want.push_back(1), want.push_back(1);  // flags
  // Entries are slot numbers. By rising price slot 0 (-3) precedes slot 1 (7); by falling volume
  // slot 1 (4.0) precedes slot 0 (2.0).
  u32(0), u32(1);                        // price index
  u32(1), u32(0);                        // volume index
  // With this the file has 32 + 2 * 36 + 2 + 8 + 8 + 4 = 126 bytes.
  u32(crc());
  EXPECT_EQ(bytes, want);
}

// ---- refusals ------------------------------------------------------------

// A saved file of a profile with absorbed slots and ties, for damaging.
std::string Sample() {
  vptest::Inspect a;
  for (int i = 0; i < 12; ++i) a.fnAddTick(100 + 10 * i, 1.0 + i % 3, 0, 0);
  a.fnShrink(8);
  EXPECT_INVARIANTS(a);
  // A shrink to 8 bins keeps the 12 slots in storage. The tests below rely on both counts for
  // their offsets and expected messages.
  EXPECT_EQ(a.Slots(), 12);
  return volprofile::save_bytes(a, {100, price_mode::range});
}

// Every way of loading refuses these bytes with format_error whose message
// contains want; info is left alone.
void ExpectRefused(const std::string& bytes, const std::string& want) {
  // Only format_error is caught; an exception of another type leaves the helper and fails the
  // test. The scale 42 set beforehand shows afterwards whether a refused load wrote to info.
  const auto check = [&](const char* how, const std::function<void(profile_info*)>& load) {
    SCOPED_TRACE(how);
    profile_info info{42, price_mode::bucket};
    try {
      load(&info);
      ADD_FAILURE() << "loaded; expected a refusal containing '" << want << "'";
    } catch (const format_error& e) {
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
    EXPECT_EQ(info.price_scale, 42u);
  };
  check("bytes",
        [&](profile_info* info) { volprofile::load_bytes(bytes.data(), bytes.size(), info); });
  check("stream", [&](profile_info* info) {
    std::istringstream in(bytes);
    volprofile::load(in, info);
  });
}

std::uint32_t Crc(const std::string& s, std::size_t n) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(n)));
}
// Overwrites four bytes in place and does not grow the string, so at + 4 must not exceed its size.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
// The cast to unsigned char matters where char is signed: a byte of 0xff would otherwise widen to
// 0xffffffff and set the higher bytes of the result.
std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]))
         << (8 * i);
  return v;
}
// Makes both checksums right again after a deliberate change.
std::string Resealed(std::string s) {
  // The header checksum has to come first, because its bytes 28 to 31 are part of what the final
  // checksum covers.
  Put32(s, 28, Crc(s, 28));
  Put32(s, s.size() - 4, Crc(s, s.size() - 4));
  return s;
}

TEST(Store, RefusesForeignFiles) {
  // No bytes at all count as a foreign file, while a single correct byte of the magic counts as a
  // truncated one, as the next test shows.
  ExpectRefused("", "not a profile file");
  ExpectRefused("price,volume\n100,1\n", "not a profile file");
  // The explicit length keeps the trailing zero byte, at which a plain C string would end.
  ExpectRefused(std::string("\x1f\x8b\x08\x00", 4), "not a profile file");  // gzip
  ExpectRefused(std::string("\x89VPG\r\n\x1a\n", 8) + std::string(60, '\0'), "not a profile file");
  // Line ends converted on the way (\r\n to \n) break the magic.
  std::string converted = Sample();
  // Byte 4 is the \r after the three letters of the magic.
  converted.erase(4, 1);
  ExpectRefused(converted, "not a profile file");
}

TEST(Store, RefusesTruncatedFilesNamingTheByte) {
  const std::string whole = Sample();
  // The sample has 32 + 12 * 36 + 12 + 2 * 8 * 4 + 4 = 544 bytes. The cuts fall inside the magic,
  // around the version, at both sides of the header's end, in the sixth record (byte 215), in the
  // price index (504), one byte before the end of the volume index (539) and inside the last
  // checksum (543).
  const std::size_t offsets[] = {1,
                                 7,
                                 8,
                                 11,
                                 12,
                                 31,
                                 32,
                                 33,
                                 32 + kRecord * 5 + 3,
                                 whole.size() - 40,
                                 whole.size() - 5,
                                 whole.size() - 1};
  for (std::size_t n : offsets) {
    SCOPED_TRACE(n);
    ExpectRefused(whole.substr(0, n), "truncated at byte " + std::to_string(n));
  }
}

TEST(Store, RefusesTrailingBytesInAFileOrByteString) {
  const std::string bytes = Sample() + "x";
  EXPECT_THROW(volprofile::load_bytes(bytes.data(), bytes.size()), format_error);
  const std::string dir = TempDir();
  const std::string path = dir + "/extra.vpf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path, std::ios::binary) << bytes;
  try {
    volprofile::load(path);
    ADD_FAILURE() << "loaded";
  } catch (const format_error& e) {
    // rfind with position 0 can match at the start only, so this checks that the message begins
    // with the path.
    EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("followed by 1 more"), std::string::npos) << e.what();
  }
  fs::remove_all(dir);
}

// Every single flipped byte is caught: in the magic, the version, the rest of
// the header (its own checksum) or the body (the checksum over the whole).
TEST(Store, RefusesEveryFlippedByte) {
  const std::string whole = Sample();
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // The masks flip the lowest bit, the highest bit and the whole byte, which makes 544 * 3 =
    // 1632 damaged copies.
    for (int mask : {0x01, 0x80, 0xff}) {
      SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(mask));
      std::string bad = whole;
      bad[at] = static_cast<char>(static_cast<unsigned char>(bad[at]) ^ mask);
      // The expected messages fix the order of checks: magic, version, header checksum, then the
      // rest. A flipped slot count must be reported as a checksum fault, not as a truncated file,
      // so the header is verified before its counts are used.
      const char* want = at < 8         ? "not a profile file"
                         : at < 12      ? "unsupported format version"
                         : at < kHeader ? "header checksum mismatch"
                                        : "checksum mismatch";
      ExpectRefused(bad, want);
    }
  }
}

TEST(Store, RefusesOtherVersions) {
  for (std::uint32_t version : {0u, 2u, 0xffffffffu}) {
    std::string bad = Sample();
    Put32(bad, 8, version);
    // With the checksums made right again, the version is the one thing left to object to.
    ExpectRefused(Resealed(bad), "unsupported format version " + std::to_string(version));
  }
}

// Damaged contents with correct checksums: each breaks one rule of the
// container and is named.
TEST(Store, RefusesContentsThatBreakTheInvariants) {
  const std::string good = Sample();
  const std::uint32_t slots = Get32(good, 20), live = Get32(good, 24);
  ASSERT_EQ(slots, 12u);
  ASSERT_EQ(live, 8u);
  const std::size_t flags = kHeader + kRecord * slots;
  const std::size_t price_idx = flags + slots;
  const std::size_t vol_idx = price_idx + 4 * live;
  // A slot the shrink absorbed, and a live one.
  std::uint32_t absorbed = 0;
  while (good[flags + absorbed] != 0) ++absorbed;
  const std::uint32_t first_live = Get32(good, price_idx);
  const auto volume_at = [&](std::uint32_t slot) {
    double v;
    std::memcpy(&v, good.data() + kHeader + kRecord * slot + 12, 8);
    return v;
  };
  // Two neighbours in the volume index with different volumes.
  std::size_t rise = 1;
  while (volume_at(Get32(good, vol_idx + 4 * (rise - 1))) ==
         volume_at(Get32(good, vol_idx + 4 * rise)))
    ++rise;

  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    std::string want;
  };
  const Damage damages[] = {
      {"more bins than slots", [&](std::string& s) { Put32(s, 24, slots + 1); },
       "13 bins but only 12 slots"},
      {"unknown mode", [](std::string& s) { Put32(s, 12, 2); }, "unknown price mode 2"},
      {"price scale 0", [](std::string& s) { Put32(s, 16, 0); }, "price scale 0"},
      {"flag 2", [&](std::string& s) { s[flags + 3] = 2; }, "slot 3 has flag 2"},
      {"live slot flagged absorbed", [&](std::string& s) { s[flags + first_live] = 0; },
       "7 slots are flagged live but the indexes have 8 entries"},
      {"slot beyond storage", [&](std::string& s) { Put32(s, price_idx + 4, 12); },
       "price index entry 1 is slot 12, beyond the 12 slots"},
      {"absorbed slot in the volume index",
       [&](std::string& s) { Put32(s, vol_idx + 8, absorbed); },
       "volume index entry 2 is slot " + std::to_string(absorbed) + ", which is absorbed"},
      {"slot twice in the price index",
       [&](std::string& s) { Put32(s, price_idx + 4, first_live); },
       "not a permutation of the live slots"},
      {"volumes rising",
       [&](std::string& s) {
         const std::uint32_t a = Get32(s, vol_idx + 4 * (rise - 1)),
                             b = Get32(s, vol_idx + 4 * rise);
         Put32(s, vol_idx + 4 * (rise - 1), b);
         Put32(s, vol_idx + 4 * rise, a);
       },
       "volumes rise along the volume index at entry " + std::to_string(rise)},
      {"NaN volume",
       [&](std::string& s) {
         const double nan = std::nan("");
         std::memcpy(&s[kHeader + kRecord * Get32(s, vol_idx + 4 * (live - 1)) + 12], &nan, 8);
       },
       "has a NaN volume"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string bad = good;
    d.apply(bad);
    ExpectRefused(Resealed(bad), d.want);
  }
  // The untouched sample itself loads, its order flags set again.
  using volprofile::detail::StateAccess;
  const CSessionArray sample = volprofile::load_bytes(good.data(), good.size());
  EXPECT_INVARIANTS(sample);
  EXPECT_TRUE(StateAccess::PricesAscend(sample) && StateAccess::RangesOrdered(sample));
  // Prices that fall along the price index load as well (ranges given with
  // their price outside them make such orders), with the flags that say so.
  std::string swapped = good;
  const std::uint32_t first = Get32(swapped, price_idx + 8),
                      second = Get32(swapped, price_idx + 12);
  Put32(swapped, price_idx + 8, second);
  Put32(swapped, price_idx + 12, first);
  swapped = Resealed(swapped);
  const CSessionArray falling = volprofile::load_bytes(swapped.data(), swapped.size());
  EXPECT_INVARIANTS_AS_PLACED(falling);
  EXPECT_FALSE(StateAccess::PricesAscend(falling) || StateAccess::RangesOrdered(falling));
  EXPECT_EQ(volprofile::save_bytes(falling, {100, price_mode::range}), swapped);
}

// Loading a path checks the header once its bytes are in and reads no more
// than the header's counts give: /dev/zero is refused at once, and a pipe
// that carries a profile and then bytes without end is refused after one of
// them.
TEST(Store, LoadingAPathReadsNoMoreThanTheHeaderGives) {
  const auto refused = [](const std::string& path, const std::string& want) {
    try {
      volprofile::load(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const format_error& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + want);
    }
  };
  refused("/dev/zero", "not a profile file (the first bytes are not those of a stored profile)");

  const std::string dir = TempDir();
  const std::string good = Sample();
  // A header that claims more than the file holds: refused by its size.
  std::string claims = good.substr(0, 100);
  Put32(claims, 20, 0x7fffffffu);
  Put32(claims, 28, Crc(claims, 28));
  std::ofstream(dir + "/claims.vpf", std::ios::binary) << claims;
  refused(dir + "/claims.vpf", "truncated at byte 100 (the profile has " +
                                   std::to_string(36 + 37 * std::uint64_t{0x7fffffff} +
                                                  8 * std::uint64_t{Get32(good, 24)}) +
                                   " bytes)");

  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);
  constexpr std::size_t kTail = std::size_t{64} << 20;
  std::size_t written = 0;
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string tail(std::size_t{1} << 16, 'x');
    const auto put = [&](const std::string& bytes) {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;  // the reader has gone
        at += static_cast<std::size_t>(n);
        written += static_cast<std::size_t>(n);
      }
      return true;
    };
    if (fd < 0) return;
    if (put(good)) {
      while (written < good.size() + kTail && put(tail)) {
      }
    }
    close(fd);
  });
  refused(fifo, "the profile's " + std::to_string(good.size()) + " bytes are followed by more");
  writer.join();
  EXPECT_LT(written, good.size() + kTail / 2);
  fs::remove_all(dir);
}

TEST(Store, FileErrorsNameThePath) {
  const std::string dir = TempDir();
  const vptest::Inspect a = Build(kFixtures[1]);
  const std::string missing_dir = dir + "/no/such/dir/p.vpf";
  try {
    volprofile::save(a, missing_dir);
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing_dir), std::string::npos) << e.what();
  }
  try {
    volprofile::load(dir + "/absent.vpf");
    ADD_FAILURE() << "loaded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_EQ(std::string(e.what()),
              "cannot open '" + dir + "/absent.vpf': " + std::strerror(ENOENT));
  }
  try {
    volprofile::load(dir);
    ADD_FAILURE() << "loaded a directory";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR) << e.what();
  }
  EXPECT_THROW(volprofile::save(a, dir + "/p.vpf", {0, price_mode::range}), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir + "/p.vpf"));
  // A stream that refuses the bytes is reported, not ignored.
  std::ostringstream refusing;
  refusing.setstate(std::ios::badbit);
  EXPECT_THROW(volprofile::save(a, refusing), std::ios_base::failure);
  const std::string bytes = volprofile::save_bytes(a);
  EXPECT_FALSE(volprofile::is_stored_profile(bytes.data(), 7));
  fs::remove_all(dir);
}

}  // namespace
