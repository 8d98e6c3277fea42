/*
 * Connects the daemon to real devices through libevdev. EvdevSource opens a keyboard node, grabs
 * it exclusively and turns its queue into KeyEvents with microsecond monotonic times. UinputSink
 * creates a virtual keyboard through uinput and types KeyEvents back out. Both objects are built
 * only through their factories, which return null and set the error text on failure. The partly
 * built object is then destroyed, so each destructor checks its handle for null.
 */
#include "wedge/hookd/evdev_io.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace wedge::hookd {

std::unique_ptr<EvdevSource> EvdevSource::Open(const std::string& path, std::string* error) {
    std::unique_ptr<EvdevSource> src(new EvdevSource());
    src->fd_.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!src->fd_.Valid()) {
        *error = path + ": " + plat::ErrnoText(errno);
        return nullptr;
    }
    // libevdev reports failures as negative errno values, hence the negation in the message.
    int rc = libevdev_new_from_fd(src->fd_.Get(), &src->dev_);
    if (rc < 0) {
        *error = path + ": not an input device: " + plat::ErrnoText(-rc);
        return nullptr;
    }
    if (!libevdev_has_event_type(src->dev_, EV_KEY)) {
        *error = path + ": has no keys";
        return nullptr;
    }
    // The framer's gaps are measured against the monotonic clock.
    if ((rc = libevdev_set_clock_id(src->dev_, CLOCK_MONOTONIC)) < 0 ||
        (rc = libevdev_grab(src->dev_, LIBEVDEV_GRAB)) < 0) {
        *error = path + ": cannot take the device for this process alone: " + plat::ErrnoText(-rc);
        return nullptr;
    }
    return src;
}

EvdevSource::~EvdevSource() {
    // Only a device that got past libevdev_new_from_fd is ungrabbed and freed here; the descriptor
    // is left to fd_.
    if (dev_ != nullptr) {
        libevdev_grab(dev_, LIBEVDEV_UNGRAB);
        libevdev_free(dev_);
    }
}

bool EvdevSource::Read(std::vector<KeyEvent>* out) {
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    // Drains queued events until EAGAIN. After a SYNC status the loop reads in sync mode until
    // that mode also reports EAGAIN, then returns to normal mode and keeps draining.
    for (;;) {
        input_event ev{};
        const int rc = libevdev_next_event(dev_, flags, &ev);
        if (rc == -EAGAIN) {
            if (flags == LIBEVDEV_READ_FLAG_SYNC) {
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            }
            return true;
        }
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            // Events were lost; the resync gives the keys' state as events.
            flags = LIBEVDEV_READ_FLAG_SYNC;
        } else if (rc < 0) {
            // -EINTR gives true; any other error gives false.
            return rc == -EINTR;  // the device is gone
        }
        // Only key events are kept, stamped as seconds times one million plus microseconds; for
        // example, 3 s and 250 us gives 3000250.
        if (ev.type == EV_KEY)
            out->push_back(KeyEvent{static_cast<uint64_t>(ev.input_event_sec) * 1000000u +
                                        static_cast<uint64_t>(ev.input_event_usec),
                                    ev.code, ev.value});
    }
}

std::unique_ptr<UinputSink> UinputSink::Create(libevdev* like, std::string* error) {
    std::unique_ptr<UinputSink> sink(new UinputSink());
    libevdev* proto = libevdev_new();
    libevdev_set_name(proto, "kavro-hookd keyboard");
    libevdev_set_id_bustype(proto, BUS_VIRTUAL);
    libevdev_enable_event_type(proto, EV_KEY);
    // Without a model keyboard every code below 256 is enabled; with one, exactly the key codes it
    // reports are enabled.
    for (unsigned code = 0; code < KEY_CNT; ++code)
        if (like == nullptr ? code < 256 : libevdev_has_event_code(like, EV_KEY, code))
            libevdev_enable_event_code(proto, EV_KEY, code, nullptr);
    libevdev_enable_event_type(proto, EV_SYN);
    const int rc =
        libevdev_uinput_create_from_device(proto, LIBEVDEV_UINPUT_OPEN_MANAGED, &sink->uidev_);
    // The prototype is freed whether or not the uinput device was created.
    libevdev_free(proto);
    if (rc < 0) {
        *error = "/dev/uinput: " + plat::ErrnoText(-rc);
        return nullptr;
    }
    return sink;
}

UinputSink::~UinputSink() {
    if (uidev_ != nullptr) libevdev_uinput_destroy(uidev_);
}

void UinputSink::Emit(const std::vector<KeyEvent>& events) {
    for (const KeyEvent& e : events) {
        // Each key event gets its own SYN_REPORT, so every press, release or repeat is a separate
        // report.
        libevdev_uinput_write_event(uidev_, EV_KEY, e.code, e.value);
        libevdev_uinput_write_event(uidev_, EV_SYN, SYN_REPORT, 0);
    }
}

std::string UinputSink::DevNode() const {
    const char* node = libevdev_uinput_get_devnode(uidev_);
    // Returns an empty string when libevdev gives no node path for the device.
    return node != nullptr ? node : "";
}

}  // namespace wedge::hookd
