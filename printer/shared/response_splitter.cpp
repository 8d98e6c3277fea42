/*
 * Splits received bytes into frames with a state machine. The lead byte picks the kind, Take
 * gathers bytes in partial_, and Finish appends the frame to that kind's string and to sequence,
 * which keeps arrival order. A broken frame is emitted as other, and its breaking byte is
 * reprocessed from Idle. state_ and partial_ persist between Split calls, so a frame may span two
 * buffers.
 */
#include "printer/shared/response_splitter.h"

void SplitFrames::Clear() {
    statusBack.clear();
    frame5.clear();
    frame9.clear();
    frameUnderscore.clear();
    frameSemicolon.clear();
    frame7.clear();
    other.clear();
    sequence.clear();
}

void ResponseSplitter::Split(const BYTE* data, LONG length, SplitFrames* out) {
    if (!out) return;
    out->Clear();
    // A null or empty buffer leaves the cleared output and any partial frame as they were.
    if (!data || length <= 0) return;
    for (LONG i = 0; i < length; ++i) Take(data[i], out);
}

void ResponseSplitter::Finish(std::string* to, char kind, SplitFrames* out) {
    to->append(partial_);
    if (kind == 'o') {
        // Broken or overlong frames enter sequence one byte per entry, like bytes seen while idle.
        for (char c : partial_) out->sequence.push_back({kind, std::string(1, c)});
    } else {
        out->sequence.push_back({kind, partial_});
    }
    partial_.clear();
    state_ = State::Idle;
}

void ResponseSplitter::Take(BYTE b, SplitFrames* out) {
    const char c = static_cast<char>(b);
    switch (state_) {
        case State::Idle:
            // The mask requires bit 4 set and bits 0, 1 and 7 clear: 0x14 & 0x93 is 0x10 and
            // starts a status, while 0x12 does not.
            if ((b & 0x93) == 0x10)
                state_ = State::StatusBack;
            else if (b == 0x35)
                state_ = State::Frame5;
            else if (b == 0x39)
                state_ = State::Frame9;
            else if (b == 0x5F)
                state_ = State::Underscore;
            else if (b == 0x3B)
                state_ = State::Semicolon;
            else if (b == 0x37)
                state_ = State::Frame7;
            else {
                out->other.push_back(c);
                out->sequence.push_back({'o', std::string(1, c)});
                return;
            }
            partial_.assign(1, c);
            return;

        case State::StatusBack:
            // A byte with bit 7 or bit 4 set ends a status early. For example, 0x14 then 0x80
            // emits 0x14 as other and reprocesses 0x80.
            if ((b & 0x90) != 0) {
                Finish(&out->other, 'o', out);
                Take(b, out);  // idle now: no deeper recursion
                return;
            }
            partial_.push_back(c);
            if (partial_.size() == 4) Finish(&out->statusBack, 'S', out);
            return;

        case State::Frame5:
        case State::Frame9: {
            const size_t count = partial_.size();
            // After the lead byte, the frame needs a byte with top bits 01, then 0x40, then 0x00:
            // 35 41 40 00 completes.
            const bool fits = (count == 1 && (b & 0xC0) == 0x40) || (count == 2 && b == 0x40) ||
                              (count == 3 && b == 0x00);
            if (!fits) {
                Finish(&out->other, 'o', out);
                Take(b, out);
                return;
            }
            partial_.push_back(c);
            if (partial_.size() == 4) {
                if (state_ == State::Frame5)
                    Finish(&out->frame5, '5', out);
                else
                    Finish(&out->frame9, '9', out);
            }
            return;
        }

        case State::Underscore:
        case State::Semicolon:
        case State::Frame7: {
            partial_.push_back(c);
            // Text frames end at a 0x00 byte, which stays in the frame; reaching kMaxTextFrame
            // bytes first dumps the frame as other.
            if (b == 0x00) {
                if (state_ == State::Underscore)
                    Finish(&out->frameUnderscore, '_', out);
                else if (state_ == State::Semicolon)
                    Finish(&out->frameSemicolon, ';', out);
                else
                    Finish(&out->frame7, '7', out);
            } else if (partial_.size() >= kMaxTextFrame) {
                Finish(&out->other, 'o', out);
            }
            return;
        }
    }
}
