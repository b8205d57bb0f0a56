// Wire models of the file operations: listing, search, details, metadata
// updates, and the media records nested in the file record.
// Plain data; each record is owned by one call and not shared between threads.
#pragma once

#include "client/models_common.h"

namespace orvo::client {

// ---- requests ----

#define ORVO_FIELDS_ListFileRequest(F)                                                  \
  F(HeaderMap, Headers, "headers")                                                      \
  F(bool, Starred, "Starred")                                                           \
  F(bool, All, "all")                                                                   \
  F(std::string, Category, "category")                                                  \
  F(std::string, DriveId, "drive_id", .pattern = "[0-9]+")                              \
  F(std::string, Fields, "fields")                                                      \
  F(std::string, ImageThumbnailProcess, "image_thumbnail_process")                      \
  F(std::string, ImageUrlProcess, "image_url_process")                                  \
  F(int64_t, Limit, "limit", .pattern = "[0-9]{1,3}", .maximum = "100", .minimum = "0") \
  F(std::string, Marker, "marker")                                                      \
  F(std::string, OrderBy, "order_by")                                                   \
  F(std::string, OrderDirection, "order_direction")                                     \
  F(std::string, ParentFileId, "parent_file_id", .require = true,                       \
    .pattern = "[a-z0-9.-_]{1,50}", .maxLength = "50", .minLength = "4")                \
  F(std::string, Status, "status")                                                      \
  F(std::string, Type, "type")                                                          \
  F(int64_t, UrlExpireSec, "url_expire_sec", .maximum = "14400", .minimum = "10")       \
  F(std::string, VideoThumbnailProcess, "video_thumbnail_process")
// ParentFileId is the one required entry, with a length from 4 to 50; "root" has four characters
// and just meets the lower bound. Limit has both a pattern and a range because they check
// different things: 250 fits the form of one to three digits but exceeds the maximum of 100. Its
// minimum is 0, whereas SearchFileRequest starts at 1 and has no pattern. The drive id is spelled
// out here instead of using the shared macro, so a change to that macro does not reach this
// request.
ORVO_RECORD(ListFileRequest)

#define ORVO_FIELDS_SearchFileRequest(F)                                          \
  F(HeaderMap, Headers, "headers")                                                \
  ORVO_DRIVE_ID_FIELD(F)                                                          \
  F(std::string, ImageThumbnailProcess, "image_thumbnail_process")                \
  F(std::string, ImageUrlProcess, "image_url_process")                            \
  F(int64_t, Limit, "limit", .maximum = "100", .minimum = "1")                    \
  F(std::string, Marker, "marker")                                                \
  F(std::string, OrderBy, "order_by")                                             \
  F(std::string, Query, "query", .maxLength = "4096")                             \
  F(int64_t, UrlExpireSec, "url_expire_sec", .maximum = "14400", .minimum = "10") \
  F(std::string, VideoThumbnailProcess, "video_thumbnail_process")
ORVO_RECORD(SearchFileRequest)

#define ORVO_FIELDS_GetFileRequest(F)                                             \
  F(HeaderMap, Headers, "headers")                                                \
  ORVO_DRIVE_ID_FIELD(F)                                                          \
  F(std::string, Fields, "fields")                                                \
  ORVO_FILE_ID_FIELD(F)                                                           \
  F(std::string, ImageThumbnailProcess, "image_thumbnail_process")                \
  F(std::string, ImageUrlProcess, "image_url_process")                            \
  F(int64_t, UrlExpireSec, "url_expire_sec", .maximum = "14400", .minimum = "10") \
  F(std::string, VideoThumbnailProcess, "video_thumbnail_process")
ORVO_RECORD(GetFileRequest)

#define ORVO_FIELDS_UpdateFileMetaRequest(F)                          \
  F(HeaderMap, Headers, "headers")                                    \
  F(std::string, CheckNameMode, "check_name_mode")                    \
  F(std::string, CustomIndexKey, "custom_index_key")                  \
  F(std::string, Description, "description", .maxLength = "1024")     \
  ORVO_DRIVE_ID_FIELD(F)                                              \
  F(std::string, EncryptMode, "encrypt_mode")                         \
  ORVO_FILE_ID_FIELD(F)                                               \
  F(bool, Hidden, "hidden")                                           \
  F(StrList, Labels, "labels")                                        \
  F(std::string, Meta, "meta")                                        \
  F(std::string, Name, "name", .maxLength = "1024", .minLength = "1") \
  F(bool, Starred, "starred")                                         \
  F(std::string, UserMeta, "user_meta")
ORVO_RECORD(UpdateFileMetaRequest)

// ---- media records nested in the file record ----

#define ORVO_FIELDS_CroppingBoundary(F) \
  F(int64_t, Height, "height")          \
  F(int64_t, Left, "left")              \
  F(int64_t, Top, "top")                \
  F(int64_t, Width, "width")
ORVO_RECORD(CroppingBoundary)

#define ORVO_FIELDS_CroppingSuggestionItem(F)                        \
  F(std::string, AspectRatio, "aspect_ratio")                        \
  F(client::CroppingBoundary, CroppingBoundary, "cropping_boundary") \
  F(int64_t, Score, "score")
ORVO_RECORD(CroppingSuggestionItem)

#define ORVO_FIELDS_ImageQuality(F)                 \
  F(int64_t, Clarity, "clarity")                    \
  F(int64_t, ClarityScore, "clarity_score")         \
  F(int64_t, Color, "color")                        \
  F(int64_t, ColorScore, "color_score")             \
  F(int64_t, CompositionScore, "composition_score") \
  F(int64_t, Contrast, "contrast")                  \
  F(int64_t, ContrastScore, "contrast_score")       \
  F(int64_t, Exposure, "exposure")                  \
  F(int64_t, ExposureScore, "exposure_score")       \
  F(int64_t, OverallScore, "overall_score")
ORVO_RECORD(ImageQuality)

#define ORVO_FIELDS_SystemTag(F)                 \
  F(int64_t, Confidence, "confidence")           \
  F(std::string, EnName, "en_name")              \
  F(std::string, Name, "name")                   \
  F(std::string, ParentEnName, "parent_en_name") \
  F(std::string, ParentName, "parent_name")      \
  F(bool, Selected, "selected")                  \
  F(int64_t, TagLevel, "tag_level")
ORVO_RECORD(SystemTag)

#define ORVO_FIELDS_ImageMediaResponse(F)                                       \
  F(std::string, AddressLine, "address_line")                                   \
  F(std::string, City, "city")                                                  \
  F(std::string, Country, "country")                                            \
  F(RecList<CroppingSuggestionItem>, CroppingSuggestion, "cropping_suggestion") \
  F(std::string, District, "district")                                          \
  F(std::string, Exif, "exif")                                                  \
  F(std::string, Faces, "faces")                                                \
  F(int64_t, Height, "height")                                                  \
  F(client::ImageQuality, ImageQuality, "image_quality")                        \
  F(RecList<SystemTag>, ImageTags, "image_tags")                                \
  F(std::string, Location, "location")                                          \
  F(std::string, Province, "province")                                          \
  F(int64_t, StoryImageScore, "story_image_score")                              \
  F(std::string, Time, "time")                                                  \
  F(std::string, Township, "township")                                          \
  F(int64_t, Width, "width")
ORVO_RECORD(ImageMediaResponse)

#define ORVO_FIELDS_VideoMediaAudioStream(F)      \
  F(std::string, BitRate, "bit_rate")             \
  F(std::string, ChannelLayout, "channel_layout") \
  F(int64_t, Channels, "channels")                \
  F(std::string, CodeName, "code_name")           \
  F(std::string, Duration, "duration")            \
  F(std::string, SampleRate, "sample_rate")
ORVO_RECORD(VideoMediaAudioStream)

#define ORVO_FIELDS_VideoMediaVideoStream(F) \
  F(std::string, Bitrate, "bitrate")         \
  F(std::string, Clarity, "clarity")         \
  F(std::string, CodeName, "code_name")      \
  F(std::string, Duration, "duration")       \
  F(std::string, Fps, "fps")
ORVO_RECORD(VideoMediaVideoStream)

#define ORVO_FIELDS_VideoMediaResponse(F)                                                      \
  F(std::string, AddressLine, "address_line")                                                  \
  F(std::string, City, "city")                                                                 \
  F(std::string, Country, "country")                                                           \
  F(std::string, District, "district")                                                         \
  F(std::string, Duration, "duration")                                                         \
  F(int64_t, Height, "height")                                                                 \
  F(std::string, Location, "location")                                                         \
  F(std::string, Province, "province")                                                         \
  F(std::string, Time, "time")                                                                 \
  F(std::string, Township, "township")                                                         \
  F(RecList<client::VideoMediaAudioStream>, VideoMediaAudioStream, "video_media_audio_stream") \
  F(RecList<client::VideoMediaVideoStream>, VideoMediaVideoStream, "video_media_video_stream") \
  F(int64_t, Width, "width")
ORVO_RECORD(VideoMediaResponse)

#define ORVO_FIELDS_VideoPreviewSprite(F) \
  F(int64_t, Col, "col")                  \
  F(int64_t, Count, "count")              \
  F(int64_t, FrameCount, "frame_count")   \
  F(int64_t, FrameHeight, "frame_height") \
  F(int64_t, FrameWidth, "frame_width")   \
  F(int64_t, Row, "row")                  \
  F(std::string, Status, "status")
ORVO_RECORD(VideoPreviewSprite)

#define ORVO_FIELDS_VideoPreviewTranscode(F) \
  F(std::string, Status, "status")           \
  F(std::string, TemplateId, "template_id")
ORVO_RECORD(VideoPreviewTranscode)

#define ORVO_FIELDS_VideoPreviewResponse(F)                        \
  F(std::string, AudioFormat, "audio_format")                      \
  F(std::string, Bitrate, "bitrate")                               \
  F(std::string, Duration, "duration")                             \
  F(std::string, FrameRate, "frame_rate")                          \
  F(int64_t, Height, "height")                                     \
  F(VideoPreviewSprite, SpriteInfo, "sprite_info")                 \
  F(RecList<VideoPreviewTranscode>, TemplateList, "template_list") \
  F(std::string, Thumbnail, "thumbnail")                           \
  F(std::string, VideoFormat, "video_format")                      \
  F(int64_t, Width, "width")
ORVO_RECORD(VideoPreviewResponse)

// ---- the file record and listings ----

#define ORVO_FIELDS_BaseFileResponse(F)                                   \
  F(std::string, Category, "category")                                    \
  F(std::string, ContentHash, "content_hash")                             \
  F(std::string, ContentHashName, "content_hash_name")                    \
  F(std::string, ContentType, "content_type")                             \
  F(std::string, Crc64Hash, "crc64_hash")                                 \
  F(std::string, CreatedAt, "created_at")                                 \
  F(std::string, Description, "description")                              \
  F(std::string, DomainId, "domain_id")                                   \
  F(std::string, DownloadUrl, "download_url")                             \
  F(std::string, DriveId, "drive_id")                                     \
  F(std::string, EncryptMode, "encrypt_mode")                             \
  F(std::string, FileExtension, "file_extension")                         \
  F(std::string, FileId, "file_id")                                       \
  F(bool, Hidden, "hidden")                                               \
  F(ImageMediaResponse, ImageMediaMetadata, "image_media_metadata")       \
  F(StrList, Labels, "labels")                                            \
  F(std::string, Meta, "meta")                                            \
  F(std::string, Name, "name")                                            \
  F(std::string, ParentFileId, "parent_file_id")                          \
  F(int64_t, PunishFlag, "punish_flag")                                   \
  F(int64_t, Size, "size")                                                \
  F(bool, Starred, "starred")                                             \
  F(std::string, Status, "status")                                        \
  F(JsonMap, StreamsInfo, "streams_info")                                 \
  F(std::string, Thumbnail, "thumbnail")                                  \
  F(std::string, TrashedAt, "trashed_at")                                 \
  F(std::string, Type, "type")                                            \
  F(std::string, UpdatedAt, "updated_at")                                 \
  F(std::string, UploadId, "upload_id")                                   \
  F(std::string, Url, "url")                                              \
  F(std::string, UserMeta, "user_meta")                                   \
  F(VideoMediaResponse, VideoMediaMetadata, "video_media_metadata")       \
  F(VideoPreviewResponse, VideoPreviewMetadata, "video_preview_metadata")
ORVO_RECORD(BaseFileResponse)

using GetFileResponse = BaseFileResponse;
using CompleteFileResponse = BaseFileResponse;
using UpdateFileMetaResponse = BaseFileResponse;

// The records above are ordered from the inside out, because a nested record must be complete
// before another holds it by value: CroppingBoundary, then CroppingSuggestionItem, then
// ImageMediaResponse, then BaseFileResponse. Where a member has the same name as its type, as with
// ImageQuality, the type is written with client:: in front. Without it, the name would change its
// meaning inside the class once the member is declared, which compilers may reject. Keep the
// prefix when adding such a member.
#define ORVO_FIELDS_ListFileResponse(F)        \
  F(RecList<BaseFileResponse>, Items, "items") \
  F(std::string, NextMarker, "next_marker")
// Details of the file record matter to code that reads these items. Crc64Hash is a string while
// Size is int64_t: an unsigned 64-bit checksum can reach 18446744073709551615, but int64_t ends at
// 9223372036854775807. Durations are strings in the video records as well, so they need parsing
// before arithmetic. The audio stream uses the key "bit_rate" and the video stream "bitrate";
// making them uniform would break the match with the wire. A field added to BaseFileResponse also
// reaches the get, complete and update answers, which are aliases of it.
ORVO_RECORD(ListFileResponse)

using SearchFileResponse = ListFileResponse;

}  // namespace orvo::client
