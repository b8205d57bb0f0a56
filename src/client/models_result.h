// Result records of the operations the system calls: the response headers
// and the decoded response record (headers only when success has no body).
#pragma once

#include "client/models_drive.h"
#include "client/models_file.h"
#include "client/models_transfer.h"

namespace orvo::client {

ORVO_MODEL(BatchOperationModel, BatchResponse)
ORVO_MODEL(CreateDriveModel, CreateDriveResponse)
ORVO_HEADERS_MODEL(DeleteDriveModel)
ORVO_MODEL(GetDriveModel, GetDriveResponse)
ORVO_MODEL(GetDefaultDriveModel, GetDriveResponse)
ORVO_MODEL(ListDrivesModel, ListDriveResponse)
ORVO_MODEL(UpdateDriveModel, UpdateDriveResponse)
ORVO_MODEL(CompleteFileModel, CompleteFileResponse)
ORVO_MODEL(CopyFileModel, CopyFileResponse)
ORVO_MODEL(CreateFileModel, CreateFileResponse)
// Body present when the service answers 202 (an async task), absent on 204.
ORVO_MODEL(DeleteFileModel, DeleteFileResponse)
ORVO_MODEL(GetFileModel, GetFileResponse)
ORVO_MODEL(GetDownloadUrlModel, GetDownloadUrlResponse)
ORVO_MODEL(GetUploadUrlModel, GetUploadUrlResponse)
ORVO_MODEL(ListFileModel, ListFileResponse)
ORVO_MODEL(MoveFileModel, MoveFileResponse)
ORVO_MODEL(SearchFileModel, SearchFileResponse)
ORVO_MODEL(UpdateFileModel, UpdateFileMetaResponse)
ORVO_MODEL(CreateUserModel, CreateUserResponse)
ORVO_HEADERS_MODEL(DeleteUserModel)
ORVO_MODEL(GetUserModel, GetUserResponse)
ORVO_MODEL(ListUsersModel, ListUserResponse)
ORVO_MODEL(SearchUserModel, ListUserResponse)

}  // namespace orvo::client
