/*
 * The proof-of-work search loop, built into WebAssembly for the page by web/scripts/powSearchWasm.ts, once with
 * 128-bit SIMD (four nonces hashed side by side, one per lane) and once without (one at a time) for engines
 * without SIMD. Freestanding C: no library, no allocation; the page owns the memory above __heap_base.
 *
 * The page hands over the UTF-8 bytes of "challenge:" once (`pow_begin`): its whole 64-byte blocks are hashed then
 * and there, and only the bytes after them are copied into each lane's message. Each try then counts the nonce's
 * decimal digits up in place after those bytes and hashes only the last one or two blocks, from the state that
 * already holds the whole blocks. When the first 8 words of the last blocks hold no digit, their 8 rounds are done
 * once for the whole search.
 */
#include <stdint.h>

typedef uint32_t u32;
typedef uint64_t u64;

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#define LANES 4
typedef u32 word __attribute__((vector_size(16)));
#define LANE(v, l) ((v)[l])
#define SELECT(mask, a, b) ((word)wasm_v128_bitselect((v128_t)(a), (v128_t)(b), (v128_t)(mask)))
#else
#define LANES 1
typedef u32 word;
#define LANE(v, l) (v)
#define SELECT(mask, a, b) ((((a) ^ (b)) & (mask)) ^ (b))
#endif
#define SPLAT(x) ((word){0} + (u32)(x))
#define ROTR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))

#define EXPORT(name) __attribute__((export_name(name)))

static const u32 round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static const u32 initial_state[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

/* One nonce's input after the whole blocks: the prefix's last bytes, the digits, the padding, the bit length. */
struct lane {
  uint8_t message[128];
  u32 digit_count;
  u32 block_count; /* 1 or 2 */
};

static u32 prefix_state[8]; /* after every whole block of "challenge:" */
static u64 prefix_length;   /* bytes of "challenge:" */
static u32 tail_length;     /* bytes of "challenge:" after its whole blocks */
static struct lane lanes[LANES];
static word words[32];      /* the lanes' last blocks as big-endian words, side by side */
static int words_stale;     /* a lane's padding moved: every word is read again */
static u32 head_rounds;     /* 8 when the first 8 words of the last blocks hold no digit, else 0 */
static word head_state[8];  /* the working variables after `head_rounds` rounds */

static u32 big_endian_word(const uint8_t *p) {
  return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3];
}

#define ROUND(a, b, c, d, e, f, g, h, t)                                                                   \
  do {                                                                                                   \
    word t1 = h + (ROTR(e, 6) ^ ROTR(e, 11) ^ ROTR(e, 25)) + SELECT(e, f, g) + round_constants[t] + w[t]; \
    word t2 = (ROTR(a, 2) ^ ROTR(a, 13) ^ ROTR(a, 22)) + SELECT(b ^ c, a, b);                             \
    d += t1;                                                                                             \
    h = t1 + t2;                                                                                         \
  } while (0)

/* Rounds [first, last) over the schedule `w`, both multiples of 8, on the working variables `v`. */
static void run_rounds(word v[8], const word w[64], u32 first, u32 last) {
  word a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  for (u32 t = first; t < last; t += 8) {
    ROUND(a, b, c, d, e, f, g, h, t + 0);
    ROUND(h, a, b, c, d, e, f, g, t + 1);
    ROUND(g, h, a, b, c, d, e, f, t + 2);
    ROUND(f, g, h, a, b, c, d, e, t + 3);
    ROUND(e, f, g, h, a, b, c, d, t + 4);
    ROUND(d, e, f, g, h, a, b, c, t + 5);
    ROUND(c, d, e, f, g, h, a, b, t + 6);
    ROUND(b, c, d, e, f, g, h, a, t + 7);
  }
  v[0] = a, v[1] = b, v[2] = c, v[3] = d, v[4] = e, v[5] = f, v[6] = g, v[7] = h;
}

static void extend_schedule(word w[64]) {
  for (u32 t = 16; t < 64; ++t) {
    word s0 = ROTR(w[t - 15], 7) ^ ROTR(w[t - 15], 18) ^ (w[t - 15] >> 3);
    word s1 = ROTR(w[t - 2], 17) ^ ROTR(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
}

/* Reads the lanes' words again after their digits changed: only the words that hold digits, unless a lane's
 * padding moved. The last lane has the most digits. */
static void load_words(void) {
  u32 from = tail_length / 4;
  u32 to = (tail_length + lanes[LANES - 1].digit_count + 3) / 4;
  if (words_stale) from = 0, to = 32, words_stale = 0;
  for (u32 t = from; t < to; ++t) {
    for (u32 l = 0; l < LANES; ++l) LANE(words[t], l) = big_endian_word(lanes[l].message + 4 * t);
  }
}

/* Hashes the 16 words at `block` into `state`; the first `done` rounds are already in `from`. */
static void compress_lanes(word state[8], const word from[8], const word block[16], u32 done) {
  word w[64];
  for (u32 t = 0; t < 16; ++t) w[t] = block[t];
  extend_schedule(w);
  word v[8];
  for (u32 i = 0; i < 8; ++i) v[i] = from[i];
  run_rounds(v, w, done, 64);
  for (u32 i = 0; i < 8; ++i) state[i] += v[i];
}

static void compress_block(u32 state[8], const uint8_t *block) {
  word w[64];
  for (u32 t = 0; t < 16; ++t) w[t] = SPLAT(big_endian_word(block + 4 * t));
  extend_schedule(w);
  word v[8];
  for (u32 i = 0; i < 8; ++i) v[i] = SPLAT(state[i]);
  run_rounds(v, w, 0, 64);
  for (u32 i = 0; i < 8; ++i) state[i] += LANE(v[i], 0);
}

/* Puts the padding and the bit length after the lane's digits. */
static void lay_out(struct lane *lane) {
  u32 end = tail_length + lane->digit_count;
  lane->block_count = end + 9 <= 64 ? 1 : 2;
  u32 size = 64 * lane->block_count;
  lane->message[end] = 0x80;
  for (u32 i = end + 1; i < size - 8; ++i) lane->message[i] = 0;
  u64 bits = (prefix_length + lane->digit_count) * 8;
  for (u32 i = 0; i < 8; ++i) lane->message[size - 1 - i] = (uint8_t)(bits >> (8 * i));
  words_stale = 1;
}

static void write_digits(struct lane *lane, u64 nonce) {
  uint8_t reversed[20];
  u32 count = 0;
  do {
    reversed[count++] = (uint8_t)('0' + nonce % 10);
    nonce /= 10;
  } while (nonce != 0);
  lane->digit_count = count;
  for (u32 i = 0; i < count; ++i) lane->message[tail_length + i] = reversed[count - 1 - i];
  lay_out(lane);
}

/* Adds `step` (at most 9) to the lane's nonce in place; a carry out of the first digit makes room for one more. */
static void advance(struct lane *lane, u32 step) {
  uint8_t *first = lane->message + tail_length;
  u32 carry = step;
  for (u32 i = lane->digit_count; i-- > 0;) {
    u32 value = (u32)(first[i] - '0') + carry;
    first[i] = (uint8_t)('0' + value % 10);
    carry = value / 10;
    if (carry == 0) return;
  }
  for (u32 i = lane->digit_count; i > 0; --i) first[i] = first[i - 1];
  first[0] = (uint8_t)('0' + carry);
  ++lane->digit_count;
  lay_out(lane);
}

/* True when the lane's digest begins with `bits` zero bits. */
static int passes(const word digest[8], u32 l, u32 bits) {
  (void)l; /* the lane's index means nothing with one lane */
  for (u32 i = 0; i < 8 && bits > 0; ++i) {
    u32 checked = bits < 32 ? bits : 32;
    if (LANE(digest[i], l) >> (32 - checked) != 0) return 0;
    bits -= checked;
  }
  return 1;
}

/* Absorbs the `length` bytes of "challenge:" at `prefix` and makes them the start of every try's input. */
EXPORT("pow_begin") void pow_begin(const uint8_t *prefix, u32 length) {
  for (u32 i = 0; i < 8; ++i) prefix_state[i] = initial_state[i];
  prefix_length = length;
  u32 whole = length - length % 64;
  for (u32 at = 0; at < whole; at += 64) compress_block(prefix_state, prefix + at);
  tail_length = length - whole;
  for (u32 l = 0; l < LANES; ++l) {
    for (u32 i = 0; i < tail_length; ++i) lanes[l].message[i] = prefix[whole + i];
  }
  head_rounds = tail_length >= 32 ? 8 : 0;
  for (u32 i = 0; i < 8; ++i) head_state[i] = SPLAT(prefix_state[i]);
  if (head_rounds == 0) return;
  word w[64];
  for (u32 t = 0; t < 8; ++t) w[t] = SPLAT(big_endian_word(lanes[0].message + 4 * t));
  run_rounds(head_state, w, 0, 8);
}

/* Tries `count` nonces from `first` (a whole number below 2^53) in turn; answers the first whose digest begins
 * with `bits` zero bits, or -1 when none of them does. */
EXPORT("pow_search") double pow_search(double first, u32 count, u32 bits) {
  u64 nonce = (u64)first;
  for (u32 l = 0; l < LANES; ++l) write_digits(&lanes[l], nonce + l);
  for (u32 tried = 0; tried < count; tried += LANES, nonce += LANES) {
    load_words();
    word one_block[8];
    for (u32 i = 0; i < 8; ++i) one_block[i] = SPLAT(prefix_state[i]);
    compress_lanes(one_block, head_state, words, head_rounds);
    word two_blocks[8];
    if (lanes[LANES - 1].block_count == 2) {
      for (u32 i = 0; i < 8; ++i) two_blocks[i] = one_block[i];
      compress_lanes(two_blocks, one_block, words + 16, 0);
    }
    for (u32 l = 0; l < LANES && tried + l < count; ++l) {
      if (passes(lanes[l].block_count == 2 ? two_blocks : one_block, l, bits)) return (double)(nonce + l);
    }
    for (u32 l = 0; l < LANES; ++l) advance(&lanes[l], LANES);
  }
  return -1;
}
