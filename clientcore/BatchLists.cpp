// Batch lists: a long list of friends or followers sent in batches of fixed slots, one
// connection per batch, the answers collected in the caller's reply.

#include "clientcore.h"

#include "clientcore-private.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using clientcore::Connection;
using clientcore::Payload;
using clientcore::say;

namespace {

// Fixed widths in the request payloads: the user field and each e-mail field take 50 bytes. A
// follower slot of 56 bytes holds a 50-byte e-mail, 2 more bytes and a 4-byte permission at slot
// offset 52.
constexpr size_t USER = 50;
constexpr size_t EMAIL = 50;
constexpr size_t FOLLOWER_SLOT = 56;
constexpr int FOLLOWERS_PER_BATCH = 5;
constexpr int FRIENDS_PER_BATCH = 8;

// One list item. Friends always carry permission 0, and it is never written because their slots
// are only 50 bytes wide.
struct Entry
{
    std::string email;
    int32_t permission = 0;
};

// The layout of one batch request. slotsOffset is where slot 0 starts in the payload.
// fullBatchFailure is logged when the connect for a full batch fails, and lastBatchFailure when it
// fails for a shorter final batch.
struct BatchKind
{
    int32_t command;
    size_t slotsOffset;
    size_t slotSize; // 50: e-mail only; 56: e-mail, 2 zero bytes, permission
    int slotsPerBatch;
    const char* fullBatchFailure;
    const char* lastBatchFailure;
};

// Empty parts are dropped and a null list gives no parts, so "a,,b," yields {"a","b"}. Testing
// start <= size lets the text after the last separator be taken.
std::vector<std::string> split(const char* list, char separator)
{
    std::vector<std::string> parts;
    const std::string text(list ? list : "");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// "mail,NN" entries separated by "#"; NN, at most two digits, is the permission. Entries
// without ",", with an empty or over-long e-mail or without a permission are skipped.
std::vector<Entry> parseFollowers(const char* name, const char* list)
{
    std::vector<Entry> entries;
    int skipped = 0;
    for (const std::string& part : split(list, '#')) {
        const size_t comma = part.find(',');
        // Only the two characters after the comma are kept, so "x@y,123" gives "12". A non-numeric
        // permission such as "ab" is not skipped; atoi turns it into 0.
        const std::string permission = comma == std::string::npos ? std::string() : part.substr(comma + 1, 2);
        if (comma == 0 || comma == std::string::npos || comma > EMAIL || permission.empty()) {
            ++skipped;
            continue;
        }
        entries.push_back({ part.substr(0, comma), static_cast<int32_t>(std::atoi(permission.c_str())) });
    }
    if (skipped > 0)
        say(std::string(name) + ": " + std::to_string(skipped) + " follower entries skipped");
    return entries;
}

// Addresses longer than 50 characters would not fit a slot, so they are dropped and counted.
std::vector<Entry> parseFriends(const char* list)
{
    std::vector<Entry> entries;
    int skipped = 0;
    for (const std::string& part : split(list, ',')) {
        if (part.size() > EMAIL) {
            ++skipped;
            continue;
        }
        entries.push_back({ part, 0 });
    }
    if (skipped > 0)
        say("user_add_batch_friends: " + std::to_string(skipped) + " e-mail addresses skipped");
    return entries;
}

// Appends an answer after its two-character prefix, within the reply's capacity.
void collect(const std::string& answer, char* reply, int* length)
{
    // An answer shorter than its two-character prefix adds nothing.
    if (answer.size() < 2)
        return;
    // One byte is held back for the terminating NUL. For example, with *length 100 and answer
    // "OKabc", "abc" is appended and *length becomes 103.
    const size_t room = static_cast<size_t>(clientcore::REPLY_CAPACITY - 1 - *length);
    const size_t take = std::min(answer.size() - 2, room);
    std::memcpy(reply + *length, answer.data() + 2, take);
    *length += static_cast<int>(take);
    reply[*length] = '\0';
}

// The reply is cleared first, so an empty list returns 0 with an empty reply and opens no
// connection. Each batch copies the base payload and fills only its used slots, then opens its own
// connection. For example, 12 friends at 8 per batch give batches of 8 and 4.
int runBatches(const BatchKind& kind, Payload base, const std::vector<Entry>& entries, char* reply, int* length)
{
    *length = 0;
    reply[0] = '\0';
    for (size_t first = 0; first < entries.size(); first += kind.slotsPerBatch) {
        const size_t count = std::min(entries.size() - first, static_cast<size_t>(kind.slotsPerBatch));
        Payload payload = base;
        for (size_t slot = 0; slot < static_cast<size_t>(kind.slotsPerBatch); ++slot) {
            // Follower slots start at 96, so slot 4 begins at 320 and ends at 376, the size of the
            // followerBase payload.
            const size_t offset = kind.slotsOffset + slot * kind.slotSize;
            if (slot < count) {
                payload.text(offset, EMAIL, entries[first + slot].email.c_str());
                if (kind.slotSize == FOLLOWER_SLOT)
                    payload.number(offset + 52, entries[first + slot].permission);
            }
        }
        // A failed connect is logged and returns 1. A failed send or receive returns 1 without
        // logging. In both cases the answers of earlier batches stay in reply.
        Connection connection;
        if (!connection.connect()) {
            say(count == static_cast<size_t>(kind.slotsPerBatch) ? kind.fullBatchFailure : kind.lastBatchFailure);
            return 1;
        }
        std::string answer;
        if (!connection.send(kind.command, payload) || !connection.receiveRaw(answer, clientcore::BATCH_REPLY_CAPACITY))
            return 1;
        collect(answer, reply, length);
    }
    return 0;
}

// The user takes bytes 0 to 49 and the id bytes 50 to 94, which is why follower slots begin at 96
// or later.
Payload followerBase(size_t size, const char* user, const char* id)
{
    Payload payload(size);
    payload.text(0, USER, user);
    payload.text(50, 45, id);
    return payload;
}

const char* const FRIEND_FULL_FAILURE = "user_add_batch_friends 1:error 连接失败";

// Share and store-house followers use the same layout and differ only in command (71 or 83) and in
// the name used when logging skipped entries.
int addFollowers(const char* name,
    int32_t command,
    const char* user,
    const char* id,
    const char* list,
    char* reply,
    int* length)
{
    const BatchKind kind { command,
        96,
        FOLLOWER_SLOT,
        FOLLOWERS_PER_BATCH,
        FRIEND_FULL_FAILURE,
        "***Client_AddShareFollower 2:error 连接失败" };
    return runBatches(kind, followerBase(376, user, id), parseFollowers(name, list), reply, length);
}

} // namespace

extern "C" {

int CLIENTCORE_CALL user_add_batch_friends(const char* user, const char* list, const char*, char* reply, int* length)
{
    // Eight 50-byte slots from offset 50 end exactly at 450, the base size. The third argument is
    // not read.
    const BatchKind kind {
        56, 50, EMAIL, FRIENDS_PER_BATCH, FRIEND_FULL_FAILURE, "=====>>>user_add_batch_friends 2:error 连接失败"
    };
    Payload base(450);
    base.text(0, USER, user);
    return runBatches(kind, base, parseFriends(list), reply, length);
}

int CLIENTCORE_CALL
Client_AddShareFollower(const char* user, const char* id, const char* list, char* reply, int* length)
{
    return addFollowers("Client_AddShareFollower", 71, user, id, list, reply, length);
}

int CLIENTCORE_CALL
Client_AddStoreHouseFollower(const char* user, const char* id, const char* list, char* reply, int* length)
{
    const int result = addFollowers("Client_AddStoreHouseFollower", 83, user, id, list, reply, length);
    say(std::string("***Client_AddStoreHouseFollower:ret=") + reply);
    return result;
}

int CLIENTCORE_CALL Client_AddStoreHouseSyncFolderFollower(const char* user,
    const char* id,
    const char* path,
    const char* list,
    int flag,
    char* reply,
    int* length)
{
    Payload base = followerBase(636, user, id);
    base.text(95, 260, path);
    // A nonzero flag sends one request under command 97 with only the user, id and path; the
    // follower list is not parsed.
    if (flag != 0) {
        return clientcore::labelledRequest("***Client_CreateStoreSyncFolder 连接失败",
            "***Client_AddStoreHouseFollower:ret=",
            97,
            base,
            reply,
            length);
    }
    // The 260-byte path occupies bytes 95 to 354, so the five slots run from 356 up to the
    // 636-byte payload size.
    const BatchKind kind {
        88, 356, FOLLOWER_SLOT, FOLLOWERS_PER_BATCH, FRIEND_FULL_FAILURE, "***Client_AddShareFollower 2:error 连接失败"
    };
    const int result
        = runBatches(kind, base, parseFollowers("Client_AddStoreHouseSyncFolderFollower", list), reply, length);
    say(std::string("***Client_AddStoreHouseFollower:ret=") + reply);
    return result;
}

} // extern "C"
