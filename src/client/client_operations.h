// The table of the API client's operations: one line per operation with its
// request record, path, host kind and success statuses. The client declares
// and defines both forms of every operation from this one table.
#pragma once

// X(Name, RequestRecord, Path, HostKind, BodyStatusA, BodyStatusB, EmptyStatus, Send)
// A success status with a body is BodyStatusA or BodyStatusB; EmptyStatus is
// the success without a body; 0 means none. The result record is Name##Model.
// Send is Again for an operation that only reads (or hands out links): when
// its connection is lost before the answer, it is sent once more on a new
// one. Once for everything else: the service may have run it, so the call
// fails with the lost connection.
#define ORVO_CLIENT_OPERATIONS(X)                                                                              \
  X(BatchOperation, BatchRequest, "/v2/batch", Api, 200, 0, 0, Once)                                           \
  X(CreateDrive, CreateDriveRequest, "/v2/drive/create", Api, 201, 0, 0, Once)                                 \
  X(DeleteDrive, DeleteDriveRequest, "/v2/drive/delete", Api, 0, 0, 204, Once)                                 \
  X(GetDrive, GetDriveRequest, "/v2/drive/get", Api, 200, 0, 0, Again)                                         \
  X(GetDefaultDrive, GetDefaultDriveRequest, "/v2/drive/get_default_drive", Api, 200, 0, 0, Again)             \
  X(ListDrives, ListDriveRequest, "/v2/drive/list", Api, 200, 0, 0, Again)                                     \
  X(UpdateDrive, UpdateDriveRequest, "/v2/drive/update", Api, 200, 0, 0, Once)                                 \
  X(CompleteFile, CompleteFileRequest, "/v2/file/complete", Api, 200, 0, 0, Once)                              \
  X(CopyFile, CopyFileRequest, "/v2/file/copy", Api, 201, 202, 0, Once)                                        \
  X(CreateFile, CreateFileRequest, "/v2/file/create", Api, 201, 0, 0, Once)                                    \
  X(DeleteFile, DeleteFileRequest, "/v2/file/delete", Api, 202, 0, 204, Once)                                  \
  X(GetFile, GetFileRequest, "/v2/file/get", Api, 200, 0, 0, Again)                                            \
  X(GetDownloadUrl, GetDownloadUrlRequest, "/v2/file/get_download_url", Api, 200, 0, 0, Again)                 \
  X(GetUploadUrl, GetUploadUrlRequest, "/v2/file/get_upload_url", Api, 200, 0, 0, Again)                       \
  X(ListFile, ListFileRequest, "/v2/file/list", Api, 200, 0, 0, Again)                                         \
  X(MoveFile, MoveFileRequest, "/v2/file/move", Api, 200, 0, 0, Once)                                          \
  X(SearchFile, SearchFileRequest, "/v2/file/search", Api, 200, 0, 0, Again)                                   \
  X(UpdateFile, UpdateFileMetaRequest, "/v2/file/update", Api, 200, 0, 0, Once)                                \
  X(CreateUser, CreateUserRequest, "/v2/user/create", Api, 201, 0, 0, Once)                                    \
  X(DeleteUser, DeleteUserRequest, "/v2/user/delete", Api, 0, 0, 204, Once)                                    \
  X(GetUser, GetUserRequest, "/v2/user/get", Api, 200, 0, 0, Again)                                            \
  X(ListUsers, ListUserRequest, "/v2/user/list", Api, 200, 0, 0, Again)                                        \
  X(SearchUser, SearchUserRequest, "/v2/user/search", Api, 200, 0, 0, Again)                                   \
  X(CancelLink, CancelLinkRequest, "/v2/account/cancel_link", Account, 200, 0, 0, Once)                        \
  X(ConfirmLink, ConfirmLinkRequest, "/v2/account/confirm_link", Account, 200, 0, 0, Once)                     \
  X(ChangePassword, ChangePasswordRequest, "/v2/account/default/change_password", Account, 200, 0, 0, Once)    \
  X(SetPassword, SetPasswordRequest, "/v2/account/default/set_password", Account, 0, 0, 204, Once)             \
  X(VerifyCode, VerifyCodeRequest, "/v2/account/default/verify_code", Account, 200, 0, 0, Once)                \
  X(GetAccessTokenByLinkInfo, GetAccessTokenByLinkInfoRequest, "/v2/account/get_access_token_by_link_info",    \
    Account, 200, 0, 0, Once)                                                                                  \
  X(GetCaptcha, GetCaptchaRequest, "/v2/account/get_captcha", Account, 200, 0, 0, Once)                        \
  X(GetLinkInfo, GetLinkInfoRequest, "/v2/account/get_link_info", Account, 200, 0, 0, Again)                   \
  X(GetLinkInfoByUserId, GetLinkInfoByUserIdRequest, "/v2/account/get_link_info_by_user_id", Account, 200,     \
    0, 0, Again)                                                                                               \
  X(GetPublicKey, GetPublicKeyRequest, "/v2/account/get_public_key", Account, 200, 0, 0, Again)                \
  X(Link, LinkRequest, "/v2/account/link", Account, 200, 0, 0, Once)                                           \
  X(CheckExist, CheckExistRequest, "/v2/account/mobile/check_exist", Account, 200, 0, 0, Again)                \
  X(Login, LoginRequest, "/v2/account/mobile/login", Account, 200, 0, 0, Once)                                 \
  X(Register, RegisterRequest, "/v2/account/mobile/register", Account, 200, 0, 0, Once)                        \
  X(MobileSendSmsCode, MobileSendSmsCodeRequest, "/v2/account/mobile/send_sms_code", Account, 200, 0, 0, Once) \
  X(AccountRevoke, AccountRevokeRequest, "/v2/account/revoke", Account, 0, 0, 204, Once)                       \
  X(AccountToken, AccountTokenRequest, "/v2/account/token", Account, 200, 0, 0, Once)                          \
  X(AdminListStores, AdminListStoresRequest, "/v2/domain/list_stores", Api, 200, 0, 0, Again)                  \
  X(GetUserAccessToken, GetUserAccessTokenRequest, "/v2/user/get_access_token", Api, 200, 0, 0, Once)          \
  X(GetAsyncTaskInfo, GetAsyncTaskInfoRequest, "/v2/async_task/get", Api, 200, 0, 0, Again)                    \
  X(ListMyDrives, ListMyDrivesRequest, "/v2/drive/list_my_drives", Api, 200, 0, 0, Again)                      \
  X(GetFileByPath, GetFileByPathRequest, "/v2/file/get_by_path", Api, 200, 0, 0, Again)                        \
  X(GetLastCursor, GetLastCursorRequest, "/v2/file/get_last_cursor", Api, 200, 0, 0, Again)                    \
  X(GetMediaPlayUrl, GetMediaPlayUrlRequest, "/v2/file/get_media_play_url", Api, 200, 0, 0, Again)             \
  X(GetOfficePreviewUrl, GetOfficePreviewUrlRequest, "/v2/file/get_office_preview_url", Api, 200, 0, 0, Again) \
  X(GetVideoPreviewSpriteUrl, GetVideoPreviewSpriteUrlRequest, "/v2/file/get_video_preview_sprite_url",        \
    Api, 200, 0, 0, Again)                                                                                     \
  X(GetVideoPreviewUrl, GetVideoPreviewUrlRequest, "/v2/file/get_video_preview_url", Api, 200, 0, 0, Again)    \
  X(ListFileByAnonymous, ListFileByAnonymousRequest, "/v2/file/list_by_anonymous", Api, 200, 0, 0, Again)      \
  X(ListFileByCustomIndexKey, ListFileByCustomIndexKeyRequest, "/v2/file/list_by_custom_index_key", Api,       \
    200, 0, 0, Again)                                                                                          \
  X(ListFileDelta, ListFileDeltaRequest, "/v2/file/list_delta", Api, 200, 0, 0, Again)                         \
  X(ListUploadedParts, ListUploadedPartsRequest, "/v2/file/list_uploaded_parts", Api, 200, 0, 0, Again)        \
  X(ScanFileMeta, ScanFileMetaRequest, "/v2/file/scan", Api, 200, 0, 0, Again)                                 \
  X(CancelShareLink, CancelShareLinkRequest, "/v2/share_link/cancel", Api, 0, 0, 204, Once)                    \
  X(CreateShareLink, CreateShareLinkRequest, "/v2/share_link/create", Api, 201, 0, 0, Once)                    \
  X(GetShareId, GetShareIdRequest, "/v2/share_link/get_share_id", Api, 200, 0, 0, Again)                       \
  X(GetShareToken, GetShareTokenRequest, "/v2/share_link/get_share_token", Api, 200, 0, 0, Once)               \
  X(ListShareLink, ListShareLinkRequest, "/v2/share_link/list", Api, 200, 0, 0, Again)                         \
  X(UpdateUser, UpdateUserRequest, "/v2/user/update", Api, 200, 0, 0, Once)                                    \
  X(CreateStory, CreateStoryRequest, "/v2/image/create_story", Api, 200, 0, 0, Once)                           \
  X(GetPhotoCount, GetPhotoCountRequest, "/v2/image/get_photo_count", Api, 200, 0, 0, Again)                   \
  X(GetStoryDetail, GetStoryDetailRequest, "/v2/image/get_story_detail", Api, 200, 0, 0, Again)                \
  X(GetStoryTask, GetStoryTaskRequest, "/v2/image/get_story_task", Api, 200, 0, 0, Again)                      \
  X(ListAddressGroups, ListAddressGroupsRequest, "/v2/image/list_address_groups", Api, 200, 0, 0, Again)       \
  X(ListFaceGroups, ListFaceGroupsRequest, "/v2/image/list_face_groups", Api, 200, 0, 0, Again)                \
  X(ListStory, ListStoryRequest, "/v2/image/list_story", Api, 200, 0, 0, Again)                                \
  X(ListTags, ListTagsRequest, "/v2/image/list_tags", Api, 200, 0, 0, Again)                                   \
  X(SearchAddressGroups, SearchAddressGroupsRequest, "/v2/image/search_address_groups", Api, 200, 0, 0, Again) \
  X(UpdateFacegroupInfo, UpdateFacegroupInfoRequest, "/v2/image/update_facegroup_info", Api, 200, 0, 0, Once)
