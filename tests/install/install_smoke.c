/* Opens an MPEG-2 job on the installed engines, found from the library's own
   location, and writes three frames to the file named on the command line. */
#include <zarvel/zarvel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs one whole job, from creating the context through setting the engine path, opening and
   compressing to the close, with the same YUY2 picture sent three times. Each checked step has its
   own exit code from 2 to 7, so the caller can tell where the job stopped; 0 also needs the close
   to succeed. */
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    enum { W = 352, H = 288 };
    ZarvelContext* ctx = ZarvelCreateContext();
    if (ctx == NULL) return 3;
    ZvError r = SetZarvelEncoderPath(ctx, NULL);
    if (r != ZV_OK) return 4;

    ZvBitmapInfoHeader video;
    memset(&video, 0, sizeof video);
    video.biSize = sizeof video;
    video.biWidth = W;
    video.biHeight = H;
    video.biPlanes = 1;
    video.biBitCount = 16;
    video.biCompression = ZV_FOURCC('Y', 'U', 'Y', '2');
    ZvParams zp;
    memset(&zp, 0, sizeof zp);
    zp.pVideoInputHeader = &video;
    zp.bVideoEncode = 1;
    zp.zv_version = 1;
    zp.outputFileName = argv[1];
    QdnParams qp;
    memset(&qp, 0, sizeof qp);
    qp.mpeg_type = 3;
    qp.frame_rate_code = 3;
    qp.bit_rate = 4000000;
    qp.frames_in_group = 12;
    qp.frames_in_subgroup = 1;
    qp.profile = 4;            /* Main */
    qp.level = 8;              /* Main */
    qp.pixel_aspect_ratio = 2; /* 4:3 */
    qp.video_format = 1;       /* PAL */
    qp.n_sequence_hdr_count = 1;
    r = OpenZarvelEncoder(ctx, &zp, &qp);
    if (r != ZV_OK) {
        fprintf(stderr, "open: %d\n", (int)r);
        return 5;
    }
    unsigned char* frame = malloc((size_t)W * H * 2);
    /* YUY2 alternates luma and chroma bytes: odd bytes get 128, which is neutral colour, and even
       ones a luma ramp that wraps at 256. As a row has 352 pixels, the second row starts at luma
       96, so the ramp runs slanted. */
    for (int i = 0; i < W * H * 2; ++i) frame[i] = (unsigned char)(i % 2 ? 128 : (i / 2) % 256);
    for (int f = 0; f < 3; ++f) {
        int32_t lead = 0;
        r = CompressVideoFrame(ctx, frame, 0, &lead);
        /* Only a negative result counts as failure here, unlike the open and the close, which must
           return ZV_OK. */
        if (r < 0) {
            fprintf(stderr, "compress: %d\n", (int)r);
            return 6;
        }
    }
    r = CloseZarvelEncoder(ctx);
    ZarvelDeleteContext(ctx);
    free(frame);
    return r == ZV_OK ? 0 : 7;
}
