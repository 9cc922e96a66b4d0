/*
 * The thread of one sound picks its file, then turns it block by block into packets: read, pad,
 * set the volume, double the sample rate, publish. A looping sound opens the file again for each
 * pass. The playing flag is looked at before each block and between passes, which is how StopSound
 * and StopAll reach a running sound. Whichever way the thread ends, it calls FinishPlay once and
 * does not use the item afterwards.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/system/SystemHelper.h"
#include "common/text/DateTimeHelper.h"
#include "log/Log.h"
#include "platform/lumaret/Lumaret.h"
#include "platform/os/DevicePath.h"
#include "services/sound/NotifyPlayer.h"
#include "services/sound/SampleDoubler.h"
#include "services/sound/SoundFiles.h"

namespace {

// Both sizes are in bytes. DoubleSampleRate reads 320 bytes and writes 320 samples, so the
// packet's two buffers must hold at least that much.
constexpr size_t kBlockSize = sizeof(AudioOutPacket::input);
constexpr uint32_t kPacketLength = sizeof(AudioOutPacket::output);

// Up to one block; 0 at the end of the file, -1 on a read error.
ssize_t ReadBlock(int fd, uint8_t* block) {
    // A read may return less than asked for, so the loop goes on until the block is full or the
    // file ends. A file ending 100 bytes into a block gives 100, then 0 on the next call.
    size_t got = 0;
    while (got < kBlockSize) {
        ssize_t n = read(fd, block + got, kBlockSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int OpenSound(const char* path) {
    int fd = open(DevicePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log("[E] AudioOutProcessTask open file[%s] failed!", path);
    }
    return fd;
}

// One pass over the file; the number of packets the publisher took.
int PlayPass(NotifyPlayer& player, PlayItem* item, int fd, const char* path) {
    AudioOutPacket packet{};
    int published = 0;
    while (item->playing.load() != 0) {
        ssize_t n = ReadBlock(fd, packet.input);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            Log("[E] AudioOutProcessTask read file[%s] failed!", path);
            break;
        }
        if (static_cast<size_t>(n) < kBlockSize) {
            // Without this the tail of the previous block, still in the buffer, would be heard
            // again at the end of the sound.
            memset(packet.input + n, 0, kBlockSize - static_cast<size_t>(n));
        }
        packet.length = kPacketLength;
        packet.timestamp = DateTimeHelper::GetMicroseconds();
        int32_t volume = player.Volume();
        // A lowered sound plays at about a third: 50 becomes 50 / 3 + 1 = 17.
        packet.volume = static_cast<uint32_t>(item->ducked.load() != 0 ? volume / 3 + 1 : volume);
        DoubleSampleRate(packet.input, packet.output);
        if (PublishNewlyAudioOutPacket(item->publisher, &packet) == 0) {
            break;
        }
        ++published;
        sched_yield();
    }
    return published;
}

}  // namespace

void PlayingThread(std::shared_ptr<NotifyPlayer> player, PlayItem* item) {
    const char* uploaded = UploadedSoundPath(item->id);
    const char* factory = FactorySoundPath(item->id);
    const char* path = nullptr;
    if (uploaded[0] != '\0' && SystemHelper::FileExists(uploaded)) {
        path = uploaded;
    } else if (factory[0] != '\0' && SystemHelper::FileExists(factory)) {
        path = factory;
    }
    if (path == nullptr) {
        player->FinishPlay(item);
        // The path comes from a static table, so it is still valid although the item is already
        // deleted.
        Log("[E] PlayingThread. audio file '%s' not exists", factory);
        return;
    }
    int fd = OpenSound(path);
    // The path chosen above is kept for all passes. A failed open gives a negative descriptor,
    // which skips or ends the loop and still leads to FinishPlay.
    while (fd >= 0) {
        int published = PlayPass(*player, item, fd, path);
        close(fd);
        fd = -1;
        // A pass that got nothing out would only spin: the sound ends instead.
        if (item->playing.load() != 0 && item->loop != 0 && published > 0) {
            fd = OpenSound(path);
        }
    }
    player->FinishPlay(item);
}
