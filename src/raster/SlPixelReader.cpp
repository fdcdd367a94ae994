// The source-bitmap pixel reader and the 1-bit mask reader.
#include "src/raster/SlPixelReader.h"

#include <algorithm>

#include "src/raster/SlColour.h"

namespace {

// 255 * k / 9 rounded: the coverage of k of the nine filter weights of a sub-pixel channel.
constexpr uint8_t kFilter[10] = {0, 28, 57, 85, 113, 142, 170, 198, 227, 255};

// The visible range [first, end) of a source extent placed at `origin` within [low, high).
void visibleRange(int32_t origin, int32_t extent, int64_t low, int64_t high, int32_t* first,
                  int32_t* end) {
  // Both ends are relative to the source, so origin 10, extent 8 and a clip of [12, 15) give [2,
  // 5). The 64-bit differences cannot overflow, and an extent wholly outside the clip ends with
  // *first == *end.
  const int64_t a = std::max<int64_t>(0, low - origin);
  const int64_t b = std::min<int64_t>(extent, high - origin);
  *first = static_cast<int32_t>(std::min<int64_t>(a, extent));
  *end = static_cast<int32_t>(std::max<int64_t>(b, *first));
}

}  // namespace

// Keeps a pointer to `source`, which must stay alive and unchanged while the reader is in use. The
// sample fields and the visible range have to be set before the skip at the end, because that skip
// already decodes packed rows.
void SlPixelReader::init(const SlBitmap& source, SlPoint position, const uint32_t* colour,
                         uint32_t alpha, const uint8_t* table, const SlRect* clip) {
  source_ = &source;
  format_ = source.format;
  bits_ = slFormatBits(format_);
  width_ = source.width;
  stride_ = source.stride;
  position_ = position;
  colour_ = colour != nullptr ? *colour : 0;
  alpha_ = alpha > 255 ? 255 : alpha;
  table_ = table;
  subpixel_ = (format_ & kSlBitmapSubpixel) != 0;
  packed_ = (format_ & kSlBitmapPacked) != 0;
  hasEmpty_ = (format_ & kSlBitmapColour) == 0;
  palette_ = (format_ & kSlBitmapTagged) && bits_ == 8 ? slBitmapPalette(source) : nullptr;
  // A 32-bit shift of a 32-bit value is undefined, hence the separate case for full words.
  valueMask_ = bits_ >= 32 ? 0xffffffffu : (1u << bits_) - 1;
  // The value of the samples in a solid run: all ones for a colour bitmap that is not tagged, zero
  // otherwise.
  solid_ = (format_ & kSlBitmapColour) && !(format_ & kSlBitmapTagged) ? valueMask_ : 0;
  // Run lengths are stored minus one, so the field only has to hold width - 1: a width of 10 needs
  // 4 bits for 9.
  runBits_ = width_ > 0 ? slSignificantBits(static_cast<uint32_t>(width_ - 1)) : 0;
  rowOpen_ = false;
  repeating_ = false;
  // A first row that asks for a repeat has nothing to repeat and so reads as empty.
  savedMode_ = kEmpty;

  int32_t firstRow;
  // A quarter of the 64-bit range stands for "no clip" and leaves room to subtract the origin
  // without overflow.
  const int64_t left = clip ? clip->left : INT64_MIN / 4,
                right = clip ? clip->right : INT64_MAX / 4;
  const int64_t top = clip ? clip->top : INT64_MIN / 4,
                bottom = clip ? clip->bottom : INT64_MAX / 4;
  visibleRange(position.x, width_, left, right, &firstColumn_, &endColumn_);
  visibleRange(position.y, source.height, top, bottom, &firstRow, &endRow_);
  row_ = 0;
  column_ = 0;
  // With endRow_ at 0 and row_ at 0 the first call of next() returns 0 and no pixel is touched.
  if (firstColumn_ >= endColumn_ || firstRow >= endRow_) {
    endRow_ = 0;
    return;
  }
  // Packed rows differ in length and have no index, so the first visible row is reached by parsing
  // those above it. For packed data the stride is the byte length of the whole stream.
  if (packed_) {
    stream_ = SlBitReader(source.pixels, source.pixels + source.stride);
    savedStart_ = stream_;
    skipRows(firstRow);
  } else {
    row_ = firstRow;
  }
}

// Repeat mode does not arrive here, since openRow() replaces it by the mode of the repeated row.
uint32_t SlPixelReader::packedSample() {
  switch (mode_) {
    case kRaw:
      return work_.read(bits_);
    case kEmpty:
      return 0;
    case kFull:
      return valueMask_;
    default:
      break;
  }
  // Solid and literal runs alternate, so only the first kind comes from the row header. With
  // runBits_ 3, a field of 2 starts a run of three samples.
  if (runLeft_ == 0) {
    runLeft_ = static_cast<int32_t>(work_.read(runBits_)) + 1;
    literalRun_ = nextLiteral_;
    nextLiteral_ = !nextLiteral_;
  }
  --runLeft_;
  if (!literalRun_) return solid_;
  // A literal run of a 1-bit source stores no sample bits; its length alone says that the pixels
  // are set.
  return bits_ == 1 ? 1 : work_.read(bits_);
}

// Past the row's end it yields 0 without touching the stream, which gives the sub-pixel window of
// the last column an empty right neighbour.
uint32_t SlPixelReader::nextSample() {
  if (sampleIndex_ >= width_) return 0;
  const int32_t index = sampleIndex_++;
  if (packed_) return packedSample();
  return slBitmapPixel(*source_, {index, row_});
}

// For sub-pixel sources the result is a nine-bit window of three samples around the current
// column: 1, 7 and 4 give 64 + 56 + 4 = 124. One sample is therefore read ahead of the column
// delivered.
uint32_t SlPixelReader::produce() {
  if (!subpixel_) return nextSample();
  const uint32_t v = (previous_ << 6) | (current_ << 3) | following_;
  previous_ = current_;
  current_ = following_;
  following_ = nextSample();
  return v;
}

// Decodes from the copy work_, so that stream_ can stay at the next row's header while a repeated
// row is read again from its saved start.
void SlPixelReader::openRow() {
  rowOpen_ = true;
  column_ = firstColumn_;
  if (packed_) {
    work_ = stream_;
    if (work_.read(1) == 0) {
      mode_ = kRaw;
    } else {
      switch (work_.read(2)) {
        case 0:
          mode_ = work_.read(1) ? kFull : kEmpty;
          break;
        case 1:
          mode_ = kRepeat;
          break;
        case 2:
          mode_ = kRunsSolid;
          break;
        default:
          mode_ = kRunsLiteral;
          break;
      }
    }
    // A repeat row consists of its header only, so stream_ moves just past that. The saved start
    // and mode are left alone, which lets several repeats in succession all refer to the same row.
    if (mode_ == kRepeat) {
      repeating_ = true;
      stream_ = work_;
      work_ = savedStart_;
      mode_ = savedMode_;
    } else {
      repeating_ = false;
      savedStart_ = work_;
      savedMode_ = mode_;
    }
    runLeft_ = 0;
    // Has to follow the repeat handling, so that a repeated row starts with the same kind of run
    // as its original.
    nextLiteral_ = mode_ == kRunsLiteral;
    sampleIndex_ = 0;
    if (subpixel_) {
      previous_ = 0;
      current_ = nextSample();
      following_ = nextSample();
    }
    // Packed samples can only be decoded in order, so columns left of the clip are produced and
    // dropped.
    for (int32_t c = 0; c < firstColumn_; ++c) produce();
    return;
  }
  if (subpixel_) {
    // The neighbour is read even when the clip hides it, so filtering at a clip edge gives the
    // same result as without a clip.
    previous_ = firstColumn_ > 0 ? slBitmapPixel(*source_, {firstColumn_ - 1, row_}) : 0;
    sampleIndex_ = firstColumn_;
    current_ = nextSample();
    following_ = nextSample();
  } else {
    sampleIndex_ = firstColumn_;
  }
}

// Brings a packed stream to the next header even if the row was left early. Raw samples can be
// skipped by count, runs must be decoded to find their end, and full or empty rows hold no data.
void SlPixelReader::closeRow() {
  if (packed_) {
    const int32_t rest = width_ - sampleIndex_;
    if (mode_ == kRaw) {
      work_.skip(rest * bits_);
    } else if (mode_ == kRunsSolid || mode_ == kRunsLiteral) {
      while (sampleIndex_ < width_) nextSample();
    }
    sampleIndex_ = width_;
    // After a repeat, work_ stands in older data, and stream_ was already placed by openRow().
    if (!repeating_) stream_ = work_;
  }
  rowOpen_ = false;
  ++row_;
}

// Returns 1 with value_, x_ and y_ set for one pixel, or 0 at the end. The column advances before
// the return, so the next call resumes behind that pixel. Zero samples are passed over for masks
// but delivered for colour bitmaps.
int32_t SlPixelReader::next() {
  while (row_ < endRow_) {
    if (!rowOpen_) {
      openRow();
      // A packed empty row of a mask has nothing to deliver.
      if (packed_ && hasEmpty_ && mode_ == kEmpty && !subpixel_) column_ = endColumn_;
    }
    while (column_ < endColumn_) {
      const uint32_t v = produce();
      const int32_t c = column_++;
      // A sub-pixel window is empty when none of its bits reach this pixel's filters.
      if (!hasEmpty_ || (subpixel_ ? (v & 0xfe) != 0 : v != 0)) {
        value_ = v;
        x_ = position_.x + c;
        y_ = position_.y + row_;
        return 1;
      }
    }
    closeRow();
  }
  return 0;
}

// A row already open counts as the first of the n, and its remaining pixels are dropped.
void SlPixelReader::skipRows(int32_t n) {
  for (int32_t i = 0; i < n && row_ < endRow_; ++i) {
    if (!rowOpen_) {
      if (!packed_) {
        ++row_;
        continue;
      }
      openRow();
    }
    closeRow();
  }
}

// The weights 1 2 3 2 1 slide one bit per channel. If only the middle sample is set (window 0x38),
// the sums are 6, 7 and 6, giving 170, 198 and 170 before the table.
void SlPixelReader::channelCoverages(uint32_t* r, uint32_t* g, uint32_t* b) const {
  const uint32_t v = value_;
  auto bit = [v](int32_t n) { return (v >> n) & 1; };
  *r = table(kFilter[bit(7) + 2 * bit(6) + 3 * bit(5) + 2 * bit(4) + bit(3)]);
  *g = table(kFilter[bit(6) + 2 * bit(5) + 3 * bit(4) + 2 * bit(3) + bit(2)]);
  *b = table(kFilter[bit(5) + 2 * bit(4) + 3 * bit(3) + 2 * bit(2) + bit(1)]);
}

// The top byte of the result is transparency, not alpha: 0 is opaque and 255 fully transparent.
uint32_t SlPixelReader::colourValue() const {
  const uint32_t v = value_;
  switch (bits_) {
    case 8:
      if (palette_ != nullptr) return palette_[v];
      return (format_ & kSlBitmapTagged) ? 0xffffffffu : colour_;
    case 16:
      return slExpand565(v);
    case 24:
      return v & 0xffffff;
    case 32:
      break;
    default:
      return colour_;
  }
  if (!(format_ & kSlBitmapNativeWords)) return v;
  // Native words: alpha in the top byte (forced opaque, or premultiplied, by the variants).
  if (format_ & kSlBitmapOpaque) return v & 0xffffff;
  const uint32_t alpha = v >> 24;
  // Returning here also keeps the division below from meeting a zero alpha.
  if (alpha == 0) return 0xff000000u | (v & 0xffffff);
  uint32_t rgb = v & 0xffffff;
  if ((format_ & kSlBitmapPremultiplied) && alpha != 255) {
    auto un = [alpha](uint32_t c) {
      // Rounded division, capped because a component may exceed its alpha. With alpha 128, a
      // stored 64 becomes (16320 + 64) / 128 = 128.
      return std::min<uint32_t>(255, (c * 255 + alpha / 2) / alpha);
    };
    rgb = (un((v >> 16) & 255) << 16) | (un((v >> 8) & 255) << 8) | un(v & 255);
  }
  return ((255 - alpha) << 24) | rgb;
}

uint32_t SlPixelReader::blend(uint32_t d) const {
  const uint32_t v = value_;
  if (subpixel_) {
    uint32_t r, g, b;
    channelCoverages(&r, &g, &b);
    return slBlendColorLcd(colour_, d, alpha_, r, g, b);
  }
  switch (bits_) {
    case 1:
      if (v == 0) return d;
      // A translucent colour is blended even at full alpha.
      if (alpha_ == 255 && (colour_ >> 24) == 0) return colour_;
      return slBlendColor(colour_, d, alpha_, 255);
    // Multiplying by 17 spreads 0..15 evenly over 0..255.
    case 4:
      return slBlendColor(colour_, d, alpha_, table(v * 17));
    case 8:
      if (format_ & kSlBitmapColour) {
        const uint32_t p = colourValue();
        // A top byte of 255 means fully transparent, so the destination stays as it is.
        if (p > 0xfeffffffu) return d;
        if ((p >> 24) == 0 && alpha_ == 255) return p;
        return slBlendColor(p, d, alpha_, 255);
      }
      return slBlendColor(colour_, d, alpha_, table(v));
    case 16:
    case 24:
    case 32: {
      if (bits_ == 16 && !(format_ & kSlBitmapColour)) {
        return slBlendColor(colour_, d, alpha_, table(v >> 8));
      }
      const uint32_t p = colourValue();
      if ((p >> 24) == 0 && alpha_ == 255) return p;
      return slBlendColor(p, d, alpha_, 255);
    }
    default:
      // Other depths are coverages of their own range.
      return slBlendColor(colour_, d, alpha_, table(v * 255 / valueMask_));
  }
}

uint32_t SlPixelReader::coverage() const {
  const uint32_t v = value_;
  // Here alpha is applied before the table lookup, whereas blend() looks up the bare coverage and
  // passes alpha on separately.
  auto scale = [this](uint32_t c) { return alpha_ < 255 ? slMul255(c, alpha_) : c; };
  if (subpixel_) {
    uint32_t r, g, b;
    channelCoverages(&r, &g, &b);
    return (r + g + b) / 3;
  }
  switch (bits_) {
    case 1:
      return v != 0 ? alpha_ : 0;
    case 4:
      return table(scale(v * 17));
    case 8:
      if (format_ & kSlBitmapColour) return table(scale(255 - (colourValue() >> 24)));
      return table(scale(v));
    case 16:
      if (!(format_ & kSlBitmapColour)) return table(scale(v >> 8));
      return alpha_;
    case 24:
      return alpha_;
    case 32:
      return scale(255 - (colourValue() >> 24));
    default:
      return table(scale(v * 255 / valueMask_));
  }
}

void SlMaskReader::init(const SlBitmap& mask, SlPoint position, const SlRect* clip) {
  pixels_ = mask.pixels;
  stride_ = mask.stride;
  position_ = position;
  int32_t top;
  const int64_t l = clip ? clip->left : INT64_MIN / 4, r = clip ? clip->right : INT64_MAX / 4;
  const int64_t t = clip ? clip->top : INT64_MIN / 4, b = clip ? clip->bottom : INT64_MAX / 4;
  // A mask of another format gets zero extents and so delivers no pixels.
  const bool usable = mask.format == kSlFormatMask1;
  visibleRange(position.x, usable ? mask.width : 0, l, r, &left_, &right_);
  visibleRange(position.y, usable ? mask.height : 0, t, b, &top, &bottom_);
  // With no visible columns the reader starts at its end, so next() need not step through empty
  // rows.
  row_ = left_ < right_ ? top : bottom_;
  column_ = left_;
}

int32_t SlMaskReader::next() {
  while (row_ < bottom_) {
    const uint8_t* row = pixels_ + static_cast<int64_t>(row_) * stride_;
    while (column_ < right_) {
      const int32_t c = column_++;
      // The leftmost pixel is the highest bit of its byte: column 10 is bit 5 of byte 1.
      if ((row[c >> 3] >> (7 - (c & 7))) & 1) {
        x_ = position_.x + c;
        y_ = position_.y + row_;
        return 1;
      }
    }
    ++row_;
    column_ = left_;
  }
  return 0;
}
