/*
 * Exercises the thumbnail cache in memory and on disk, with counting callbacks in place of real
 * rendering. A request goes through get_or_make(), which can answer from memory, from a file in
 * the cache folder or by calling the renderer; the call counts and the folder's contents show
 * which one happened. sync_cache() runs prune jobs at once on the calling thread, so their effect
 * can be checked on the next line. File times are set by hand, because they tell a changed source
 * from an old one and decide which thumbnails are pruned first. The last test runs several writers
 * and a reader against one folder.
 */
#include "media/thumbs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "fixtures.hpp"

namespace quarlo::thumbs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_file(const fs::path& p, std::size_t size, char fill = 'x') {
    testing::spit(p, Bytes(size, static_cast<std::uint8_t>(fill)));
}

// Moves the modification time into the past, so tests need not sleep to get files of different
// ages.
void set_age(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// The job runs inside the call that starts it, and each start is counted. The counter is held by
// pointer and must outlive the cache.
ThumbCache sync_cache(int* prunes = nullptr, std::uint64_t limit = kDiskLimit) {
    return ThumbCache(limit, [prunes](std::function<void()> job) {
        if (prunes) ++*prunes;
        job();
    });
}

// fn() holds a pointer to this object, so it must stay alive while the callback is in use. The
// bytes are copied at each call, so changing them changes the next rendering.
struct CountingRender {
    int calls = 0;
    Bytes bytes = {0xFF, 0xD8, 1, 2, 3};
    ThumbCache::Render fn() {
        return [this](const fs::path&) {
            ++calls;
            return std::optional<Bytes>(bytes);
        };
    }
};

TEST(ThumbCache, fnv1a_128_matches_the_published_vectors) {
    // For empty input the hash is simply the FNV offset basis, as no byte has been mixed in.
    EXPECT_EQ(fnv1a128_hex(""), "6c62272e07bb014262b821756295c58d");
    EXPECT_EQ(fnv1a128_hex("a"), "d228cb696f1a8caf78912b704e4a8964");
    using namespace std::string_literals;
    // Zero bytes separate the fields; a path cannot contain one, so neighbouring fields cannot run
    // together. The literals are split because "\012" in one piece would be read as a single octal
    // escape, and the s suffix keeps the zeros in the string.
    EXPECT_EQ(key_text("/p", 12, 34), "/p\0"s + "12\0"s + "34\0"s + "2\0"s + "448");
    // A negative number is written as 0.
    EXPECT_EQ(key_text("/p", 1, -5), "/p\0"s + "1\0"s + "0\0"s + "2\0"s + "448");
}

TEST(ThumbCache, second_request_comes_from_memory_and_a_disk_hit_renews_the_time) {
    TempDir dir;
    fs::create_directory(dir / "cache");
    auto src = dir / "a.jpg";
    write_file(src, 100);
    CountingRender r;
    {
        auto cache = sync_cache();
        cache.set_disk(dir / "cache");
        auto first = cache.get_or_make(src, r.fn());
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, r.bytes);
        auto files = entries(dir / "cache");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].path.extension(), ".thumb");
        // 32 hex digits are the 128 bits of the hash.
        EXPECT_EQ(files[0].path.stem().string().size(), 32u);
        // Memory answers without touching the disk: the file can even be gone.
        fs::remove(files[0].path);
        // Compares the shared pointers and not the contents, so the very same object has to come
        // back.
        EXPECT_EQ(cache.get_or_make(src, r.fn()), first);
        EXPECT_EQ(r.calls, 1);
    }
    {
        // A new cache starts with empty memory, and the file was removed above, so the renderer
        // has to run a second time.
        auto cache = sync_cache();
        cache.set_disk(dir / "cache");
        EXPECT_TRUE(cache.get_or_make(src, r.fn()));  // rendered again, written again
        EXPECT_EQ(r.calls, 2);
    }
    auto file = entries(dir / "cache").at(0).path;
    // With the file an hour old, a renewed time lies about 3600 seconds later; requiring 3000
    // leaves ten minutes of slack.
    set_age(file, 3600);
    auto before = fs::last_write_time(file);
    // The third cache has nothing in memory either, but the file is there now, so the call count
    // stays at 2.
    auto cache = sync_cache();
    cache.set_disk(dir / "cache");
    auto hit = cache.get_or_make(src, r.fn());
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, r.bytes);
    EXPECT_EQ(r.calls, 2);  // the disk answered
    EXPECT_GT(fs::last_write_time(file), before + std::chrono::seconds(3000));
}

TEST(ThumbCache, a_modified_file_gets_a_new_thumbnail_under_a_new_name) {
    TempDir dir;
    fs::create_directory(dir / "cache");
    auto src = dir / "a.jpg";
    write_file(src, 100);
    set_age(src, 100);
    CountingRender r;
    auto cache = sync_cache();
    cache.set_disk(dir / "cache");
    ASSERT_TRUE(cache.get_or_make(src, r.fn()));
    // The size stays at 100 bytes, so the modification time is what separates the new version from
    // the old.
    write_file(src, 100, 'y');
    set_age(src, 10);
    r.bytes = {0xFF, 0xD8, 9};
    auto again = cache.get_or_make(src, r.fn());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, r.bytes);
    EXPECT_EQ(r.calls, 2);
    // The old thumbnail is not deleted when its source changes; it stays beside the new one.
    EXPECT_EQ(entries(dir / "cache").size(), 2u);
}

TEST(ThumbCache, failures_and_oversized_items_are_not_kept) {
    TempDir dir;
    fs::create_directory(dir / "cache");
    auto src = dir / "a.jpg";
    write_file(src, 10);
    auto cache = sync_cache();
    cache.set_disk(dir / "cache");
    int calls = 0;
    auto none = [&](const fs::path&) {
        ++calls;
        return std::optional<Bytes>();
    };
    EXPECT_EQ(cache.get_or_make(src, none), nullptr);
    EXPECT_EQ(cache.get_or_make(src, none), nullptr);
    EXPECT_EQ(calls, 2);  // a failed rendering is tried again next time

    // Two MiB is more than the cache keeps for one item. The caller still gets the bytes, but
    // neither the folder nor the memory holds them afterwards.
    Bytes big(2 * 1024 * 1024, 7);
    auto huge = [&](const fs::path&) { return std::optional<Bytes>(big); };
    auto out = cache.get_or_make(src, huge);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), big.size());
    EXPECT_TRUE(entries(dir / "cache").empty());
    EXPECT_EQ(cache.memory_entries(), 0u);

    // The renderer would return bytes here, so the null shows that a missing source is turned away
    // regardless of it.
    EXPECT_EQ(cache.get_or_make(dir / "missing.jpg", huge), nullptr);
}

TEST(ThumbCache, memory_map_is_emptied_when_full) {
    auto cache = sync_cache();  // no disk folder: memory only
    // Filling up to the limit keeps all entries; the next new key empties the map first and is
    // then stored alone, which leaves 1.
    for (std::size_t i = 0; i < kMaxEntries; ++i)
        cache.remember("/p" + std::to_string(i), 1, {1});
    EXPECT_EQ(cache.memory_entries(), kMaxEntries);
    cache.remember("/p-last", 1, {1});
    EXPECT_EQ(cache.memory_entries(), 1u);
    cache.remember("/p-last", 1, {2});  // same key replaces
    EXPECT_EQ(cache.memory_entries(), 1u);
}

TEST(ThumbCache, prune_deletes_least_recently_used_until_four_fifths_of_the_limit) {
    // Four fifths of 1000 is 800. Sizes 201, 300 and 500 add up to 1001, and dropping the oldest
    // leaves exactly 800. With 100, 101 and 800 the first deletion leaves 901, still too much, so
    // the second file goes as well. A total of exactly 1000 is not over the limit and nothing is
    // deleted.
    struct Case {
        std::string name;
        std::uint64_t limit;
        std::vector<std::size_t> sizes;  // oldest first
        std::vector<bool> kept;
    } cases[] = {
        {"at the limit nothing goes", 1000, {400, 300, 300}, {true, true, true}},
        {"one byte over goes down to 800", 1000, {201, 300, 500}, {false, true, true}},
        {"stops as soon as 800 is reached", 1000, {100, 101, 800}, {false, false, true}},
        {"limit zero deletes all", 0, {1, 2}, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<fs::path> files;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // Temporary files left by a crash count like thumbnails.
            auto p = dir / (std::to_string(i) + (i == 0 ? ".tmp4242" : ".thumb"));
            write_file(p, c.sizes[i]);
            // The ages are 1000, 990 and 980 seconds, so the order in the table is the order of
            // deletion.
            set_age(p, 1000 - static_cast<int>(i) * 10);
            files.push_back(p);
        }
        prune(dir.path, c.limit);
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(fs::exists(files[i]), c.kept[i]) << i;
    }
}

TEST(ThumbCache, listing_ignores_directories_links_and_other_names) {
    TempDir dir;
    write_file(dir / "a.thumb", 10);
    write_file(dir / "b.tmp1-2", 5);
    write_file(dir / "c.txt", 100);
    fs::create_directory(dir / "d.thumb");
    fs::create_symlink(dir / "c.txt", dir / "e.thumb");
    auto list = entries(dir.path);
    EXPECT_EQ(list.size(), 2u);
    // A limit of zero deletes whatever the listing returns, so the names that survive are those
    // the cache does not regard as its own.
    prune(dir.path, 0);
    EXPECT_TRUE(fs::exists(dir / "c.txt"));
    EXPECT_TRUE(fs::exists(dir / "d.thumb"));
    EXPECT_TRUE(fs::is_symlink(dir / "e.thumb"));
    // A folder that does not exist gives an empty list and not an error.
    EXPECT_TRUE(entries(dir / "nope").empty());
}

TEST(ThumbCache, command_counts_and_clears_both_caches) {
    TempDir dir;
    fs::create_directory(dir / "cache");
    auto cache = sync_cache();
    cache.set_disk(dir / "cache");
    EXPECT_EQ(cache.stats(false).bytes, 0u);
    EXPECT_EQ(cache.stats(false).files, 0u);
    write_file(dir / "a.jpg", 10);
    CountingRender r;
    cache.get_or_make(dir / "a.jpg", r.fn());
    // A leftover temporary file is counted too: two files, 5 + 7 = 12 bytes.
    write_file(dir / "cache" / "left.tmp99", 7);
    auto s = cache.stats(false);
    EXPECT_EQ(s.files, 2u);
    EXPECT_EQ(s.bytes, r.bytes.size() + 7);
    // With true the call clears first and reports what is left, so both numbers are zero.
    s = cache.stats(true);
    EXPECT_EQ(s.files, 0u);
    EXPECT_EQ(s.bytes, 0u);
    EXPECT_EQ(cache.memory_entries(), 0u);

    // Without a folder there are no files to count, yet clearing must still empty the memory.
    ThumbCache memory_only = sync_cache();
    memory_only.remember("/x", 1, {1});
    EXPECT_EQ(memory_only.stats(true).files, 0u);
    EXPECT_EQ(memory_only.memory_entries(), 0u);
}

TEST(ThumbCache, a_prune_starts_at_set_disk_and_after_every_256th_write) {
    TempDir dir;
    fs::create_directory(dir / "cache");
    int prunes = 0;
    auto cache = sync_cache(&prunes);
    cache.set_disk(dir / "cache");
    // The second folder is ignored: it starts no prune and does not replace the first.
    cache.set_disk(dir / "other");  // recorded once
    EXPECT_EQ(prunes, 1);
    EXPECT_EQ(cache.disk(), dir / "cache");
    CountingRender r;
    // Each source has its own path and so its own entry, which makes every round one write. The
    // 256th write, at i = 255, raises the count from the 1 of set_disk to 2.
    for (int i = 0; i < 256; ++i) {
        auto src = dir / ("f" + std::to_string(i));
        write_file(src, 1);
        ASSERT_TRUE(cache.get_or_make(src, r.fn()));
        EXPECT_EQ(prunes, i < 255 ? 1 : 2) << i;
    }
}

TEST(ThumbCache, concurrent_writers_of_one_entry_never_expose_a_partial_file) {
    TempDir dir;
    fs::create_directory(dir / "cache");
    auto src = dir / "a.jpg";
    write_file(src, 10);
    constexpr int kWriters = 8;
    constexpr std::size_t kSize = 512 * 1024;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            for (const auto& e : entries(dir / "cache")) {
                if (e.path.extension() != ".thumb") continue;
                auto b = read_file(e.path);
                // A writer may delete the file between the listing and the read, which is not a
                // torn file.
                if (!b) continue;
                // Each writer fills its thumbnail with its own number, so a short file or a mix of
                // two writers shows up. The size is compared first, so an empty file is not
                // indexed.
                if (b->size() != kSize || std::count(b->begin(), b->end(), (*b)[0]) != long(kSize))
                    ++torn;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The number is captured by value because the loop goes on changing w while the threads
        // run.
        writers.emplace_back([&, w] {
            for (int round = 0; round < 10; ++round) {
                auto cache = sync_cache();  // a fresh memory map each round: always a disk write
                cache.set_disk(dir / "cache");
                cache.get_or_make(src, [&](const fs::path&) {
                    return std::optional<Bytes>(Bytes(kSize, static_cast<std::uint8_t>(w)));
                });
                // Removing the entries forces later rounds to write again instead of reading from
                // disk. Temporary files are left alone, as another writer may still be filling
                // them, and removing a file that is already gone is not an error.
                for (const auto& e : entries(dir / "cache"))
                    if (e.path.extension() == ".thumb") fs::remove(e.path);
            }
        });
    }
    for (auto& t : writers)
        t.join();
    // The reader is stopped after all writers have finished and joined before torn is checked, so
    // the count is final.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // Nothing but finished thumbnails may remain, so no writer has left its temporary file behind.
    for (const auto& e : entries(dir / "cache"))
        EXPECT_EQ(e.path.extension(), ".thumb") << e.path;
}

}  // namespace
}  // namespace quarlo::thumbs
