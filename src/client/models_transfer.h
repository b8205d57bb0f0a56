// Wire models of creating, uploading, downloading, copying, moving and
// deleting files, and of the batch call.
// Plain data; each record is owned by one call and not shared between threads.
#pragma once

#include "client/models_common.h"

namespace orvo::client {

// ---- creating and uploading ----

#define ORVO_FIELDS_ImageMediaMetadata(F) \
  F(int64_t, Height, "height")            \
  F(int64_t, Width, "width")
// Each record here is written once as a field list of C++ type, member name and JSON key, with
// optional limits, and the ORVO_RECORD line after the list declares the record from it. A record
// used as a member or list element has to come before the record that holds it, as this one does
// for CreateFileRequest. There the type is spelled client::ImageMediaMetadata because the member
// has the same name. Limits are strings, even for numbers, and their designators must keep one
// order, since C++20 rejects designated initialisers out of declaration order. A request's limits
// are checked by CallOp before the call is made.
ORVO_RECORD(ImageMediaMetadata)

#define ORVO_FIELDS_VideoMediaMetadata(F) F(std::string, Duration, "duration")
ORVO_RECORD(VideoMediaMetadata)

// One part of a multipart upload; validated when it travels in a request.
#define ORVO_FIELDS_UploadPartInfo(F)                                                            \
  F(std::string, Etag, "etag")                                                                   \
  F(int64_t, PartNumber, "part_number", .pattern = "[0-9]+", .maximum = "10000", .minimum = "1") \
  F(int64_t, PartSize, "part_size", .maximum = "5368709120", .minimum = "102400")                \
  F(std::string, UploadUrl, "upload_url")
ORVO_RECORD(UploadPartInfo)

#define ORVO_FIELDS_CreateFileRequest(F)                                               \
  F(HeaderMap, Headers, "headers")                                                     \
  F(JsonMap, AdditionData, "addition_data")                                            \
  F(bool, AutoRename, "auto_rename")                                                   \
  F(std::string, CheckNameMode, "check_name_mode")                                     \
  F(std::string, ContentHash, "content_hash")                                          \
  F(std::string, ContentHashName, "content_hash_name")                                 \
  F(std::string, ContentMd5, "content_md5")                                            \
  F(std::string, ContentType, "content_type")                                          \
  F(std::string, Description, "description", .maxLength = "1024", .minLength = "0")    \
  ORVO_DRIVE_ID_FIELD(F)                                                               \
  F(std::string, EncryptMode, "encrypt_mode")                                          \
  F(std::string, FileId, "file_id")                                                    \
  F(bool, Hidden, "hidden")                                                            \
  F(client::ImageMediaMetadata, ImageMediaMetadata, "image_media_metadata")            \
  F(StrList, Labels, "labels")                                                         \
  F(std::string, LastUpdatedAt, "last_updated_at")                                     \
  F(std::string, Meta, "meta")                                                         \
  F(std::string, Name, "name", .require = true, .maxLength = "1024", .minLength = "1") \
  F(std::string, ParentFileId, "parent_file_id", .require = true,                      \
    .pattern = "[a-z0-9]{1,50}", .maxLength = "50", .minLength = "4")                  \
  F(RecList<UploadPartInfo>, PartInfoList, "part_info_list")                           \
  F(std::string, PreHash, "pre_hash")                                                  \
  F(int64_t, Size, "size", .maximum = "53687091200", .minimum = "0")                   \
  F(JsonMap, StreamsInfo, "streams_info")                                              \
  F(std::string, Type, "type", .require = true)                                        \
  F(std::string, UserMeta, "user_meta")                                                \
  F(client::VideoMediaMetadata, VideoMediaMetadata, "video_media_metadata")
ORVO_RECORD(CreateFileRequest)

#define ORVO_FIELDS_CreateFileResponse(F)                    \
  F(std::string, DomainId, "domain_id")                      \
  F(std::string, DriveId, "drive_id")                        \
  F(std::string, EncryptMode, "encrypt_mode")                \
  F(bool, Exist, "exist")                                    \
  F(std::string, FileId, "file_id")                          \
  F(std::string, FileName, "file_name")                      \
  F(std::string, ParentFileId, "parent_file_id")             \
  F(RecList<UploadPartInfo>, PartInfoList, "part_info_list") \
  F(bool, RapidUpload, "rapid_upload")                       \
  F(std::string, Status, "status")                           \
  F(JsonMap, StreamsUploadInfo, "streams_upload_info")       \
  F(std::string, Type, "type")                               \
  F(std::string, UploadId, "upload_id")
ORVO_RECORD(CreateFileResponse)

#define ORVO_FIELDS_GetUploadUrlRequest(F)                                        \
  F(HeaderMap, Headers, "headers")                                                \
  F(std::string, ContentMd5, "content_md5", .maxLength = "32")                    \
  F(std::string, DriveId, "drive_id", .pattern = "[0-9]+")                        \
  F(std::string, FileId, "file_id", .require = true, .pattern = "[a-z0-9]{1,50}", \
    .maxLength = "50", .minLength = "40")                                         \
  F(RecList<UploadPartInfo>, PartInfoList, "part_info_list")                      \
  F(std::string, UploadId, "upload_id", .require = true)
ORVO_RECORD(GetUploadUrlRequest)

#define ORVO_FIELDS_GetUploadUrlResponse(F)                  \
  F(std::string, CreateAt, "create_at")                      \
  F(std::string, DomainId, "domain_id")                      \
  F(std::string, DriveId, "drive_id")                        \
  F(std::string, FileId, "file_id")                          \
  F(RecList<UploadPartInfo>, PartInfoList, "part_info_list") \
  F(std::string, UploadId, "upload_id")
ORVO_RECORD(GetUploadUrlResponse)

#define ORVO_FIELDS_CompleteFileRequest(F)                                        \
  F(HeaderMap, Headers, "headers")                                                \
  F(JsonMap, AdditionData, "addition_data")                                       \
  F(std::string, DriveId, "drive_id", .pattern = "[0-9]+")                        \
  F(std::string, FileId, "file_id", .require = true, .pattern = "[a-z0-9]{1,50}", \
    .maxLength = "50", .minLength = "40")                                         \
  F(RecList<UploadPartInfo>, PartInfoList, "part_info_list")                      \
  F(std::string, UploadId, "upload_id")
ORVO_RECORD(CompleteFileRequest)

// ---- downloading ----

#define ORVO_FIELDS_GetDownloadUrlRequest(F)                                   \
  F(HeaderMap, Headers, "headers")                                             \
  F(JsonMap, AdditionData, "addition_data")                                    \
  ORVO_DRIVE_ID_FIELD(F)                                                       \
  F(int64_t, ExpireSec, "expire_sec", .maximum = "14400", .minimum = "0")      \
  ORVO_FILE_ID_FIELD(F)                                                        \
  F(std::string, FileName, "file_name", .maxLength = "1024", .minLength = "1")
ORVO_RECORD(GetDownloadUrlRequest)

#define ORVO_FIELDS_RateLimit(F)      \
  F(int64_t, PartSize, "part_size")   \
  F(int64_t, PartSpeed, "part_speed")
ORVO_RECORD(RateLimit)

#define ORVO_FIELDS_GetDownloadUrlResponse(F) \
  F(std::string, Expiration, "expiration")    \
  F(std::string, Method, "method")            \
  F(RateLimit, Ratelimit, "ratelimit")        \
  F(int64_t, Size, "size")                    \
  F(JsonMap, StreamsUrl, "streams_url")       \
  F(std::string, Url, "url")
ORVO_RECORD(GetDownloadUrlResponse)

// ---- copy, move and delete ----

#define ORVO_FIELDS_CopyFileRequest(F)                                       \
  F(HeaderMap, Headers, "headers")                                           \
  F(bool, AutoRename, "auto_rename")                                         \
  F(std::string, DriveId, "drive_id", .pattern = "[0-9]+")                   \
  ORVO_FILE_ID_FIELD(F)                                                      \
  F(std::string, NewName, "new_name", .maxLength = "1024", .minLength = "1") \
  F(std::string, ShareId, "share_id")                                        \
  F(std::string, ToDriveId, "to_drive_id", .pattern = "[0-9]+")              \
  F(std::string, ToParentFileId, "to_parent_file_id", .require = true,       \
    .pattern = "[a-z0-9.-_]{1,50}", .maxLength = "50", .minLength = "4")
ORVO_RECORD(CopyFileRequest)

#define ORVO_FIELDS_MoveFileRequest(F)                                                    \
  F(HeaderMap, Headers, "headers")                                                        \
  ORVO_DRIVE_ID_FIELD(F)                                                                  \
  ORVO_FILE_ID_FIELD(F)                                                                   \
  F(std::string, NewName, "new_name", .maxLength = "1024", .minLength = "1")              \
  F(bool, Overwrite, "overwrite")                                                         \
  F(std::string, ToParentFileId, "to_parent_file_id", .require = true, .maxLength = "50", \
    .minLength = "4")
ORVO_RECORD(MoveFileRequest)

#define ORVO_FIELDS_DeleteFileRequest(F) \
  F(HeaderMap, Headers, "headers")       \
  ORVO_DRIVE_ID_FIELD(F)                 \
  ORVO_FILE_ID_FIELD(F)                  \
  F(bool, Permanently, "permanently")
ORVO_RECORD(DeleteFileRequest)

#define ORVO_FIELDS_CopyFileResponse(F)        \
  F(std::string, AsyncTaskId, "async_task_id") \
  F(std::string, DomainId, "domain_id")        \
  F(std::string, DriveId, "drive_id")          \
  F(std::string, FileId, "file_id")
ORVO_RECORD(CopyFileResponse)

using MoveFileResponse = CopyFileResponse;
using DeleteFileResponse = CopyFileResponse;

// ---- batch ----

// One sub-request of a batch; its body and headers travel unchanged.
#define ORVO_FIELDS_BatchSubRequest(F)              \
  F(JsonMap, Body, "body")                          \
  F(JsonMap, Headers, "headers")                    \
  F(std::string, Id, "id", .require = true)         \
  F(std::string, Method, "method", .require = true) \
  F(std::string, Url, "url", .require = true)
// Must precede BatchRequest, which holds a list of these. Headers is a JsonMap here, part of the
// sub-request's own JSON, while the HeaderMap named Headers in BatchRequest belongs to the outer
// call and is handed to the client as a separate argument. Id, Method and Url are required; Body
// and Headers may be left out. BatchSubResponse carries an id and a status of its own, so a caller
// pairs answers with sub-requests by id: a sub-request with id "7" is matched to the response
// entry whose id is "7". Success of the outer call therefore says nothing about a single entry,
// whose Status must be read separately.
ORVO_RECORD(BatchSubRequest)

#define ORVO_FIELDS_BatchRequest(F)                                  \
  F(HeaderMap, Headers, "headers")                                   \
  F(RecList<BatchSubRequest>, Requests, "requests", .require = true) \
  F(std::string, Resource, "resource", .require = true)
ORVO_RECORD(BatchRequest)

#define ORVO_FIELDS_BatchSubResponse(F) \
  F(JsonMap, Body, "body")              \
  F(std::string, Id, "id")              \
  F(int64_t, Status, "status")
ORVO_RECORD(BatchSubResponse)

#define ORVO_FIELDS_BatchResponse(F) F(RecList<BatchSubResponse>, Responses, "responses")
ORVO_RECORD(BatchResponse)

}  // namespace orvo::client
