#!/usr/bin/env python3
"""Writes the seeds of the record targets (response, validate): one selector
byte (the record's place in response_records.inc / request_records.inc), then
the record's JSON as the emulator answers it or the client sends it.
Run again after changing a table: python3 fuzz/seeds.py"""
import json, os, re

here = os.path.dirname(os.path.abspath(__file__))

def table(name):
    with open(os.path.join(here, name)) as f:
        return re.findall(r'^R\((\w+)\)', f.read(), re.M)

file_item = {"drive_id": "1", "domain_id": "orvo-local", "file_id": "5f3c2a9e8b7d6c5b4a39281706f5e4d3c2b1a098",
             "parent_file_id": "root", "name": "报告 2024.pdf", "type": "file", "size": 104857600,
             "content_hash": "A9993E364706816ABA3E25717850C26C9CD0D89D", "content_hash_name": "sha1",
             "content_type": "application/pdf", "file_extension": "pdf", "status": "available",
             "created_at": "2020-08-04T09:56:45.123Z", "updated_at": "2020-08-04T09:56:45.123Z",
             "hidden": False, "starred": True, "labels": ["work", None], "user_meta": "{\"k\":1}",
             "image_media_metadata": {"width": 1920, "height": 1080, "exif": "",
                                      "image_tags": [{"name": "sky", "confidence": 0.93}]}}
folder_item = {"drive_id": "1", "file_id": "root-child", "parent_file_id": "root", "name": "docs",
               "type": "folder", "status": "available", "created_at": "2020-08-04T09:56:45Z"}
drive = {"domain_id": "orvo-local", "drive_id": "1", "drive_name": "superadmin", "drive_type": "normal",
         "owner": "superadmin", "creator": "superadmin", "status": "enabled", "total_size": -1, "used_size": 0,
         "relative_path": "", "encrypt_mode": "none", "store_id": "local"}
user = {"domain_id": "orvo-local", "user_id": "alice", "user_name": "alice", "nick_name": "Alice", "role": "user",
        "status": "enabled", "default_drive_id": "2", "created_at": 1596534205123, "email": "a@example.com"}
headers = {"x-ca-request-id": "5A1F0C2E-0B5D-4C31-9C0D-3A2B1C0D9E8F", "x-orvo-server-time": "3", "etag": None}

responses = {
    "BaseFileResponse": [file_item, folder_item, {"size": "12"}, {"labels": "x"}],
    "ListFileResponse": [{"items": [file_item, folder_item, None], "next_marker": "AbC"}, {"items": []}],
    "CreateFileResponse": [{"drive_id": "1", "file_id": "f1", "upload_id": "u1", "file_name": "a.txt",
                            "type": "file", "rapid_upload": False, "location": "cn",
                            "part_info_list": [{"part_number": 1, "part_size": 15728640,
                                                "upload_url": "http://127.0.0.1:9/_storage/up/f1/1?upload_id=u1&part_size=15728640&expires=1600000000&signature=ab"}]}],
    "GetDownloadUrlResponse": [{"url": "http://127.0.0.1:9/_storage/dl/f1?expires=1600000000&signature=ab",
                                "internal_url": "x", "expiration": "2020-08-04T10:56:45.123Z", "size": 3,
                                "method": "GET", "ratelimit": {"part_speed": -1, "part_size": -1}}],
    "BaseDriveResponse": [drive],
    "ListDriveResponse": [{"items": [drive, None], "next_marker": ""}],
    "CreateDriveResponse": [{"domain_id": "orvo-local", "drive_id": "3"}],
    "BaseUserResponse": [user, {"created_at": 1.5}],
    "ListUserResponse": [{"items": [user], "next_marker": "m2"}],
    "BatchResponse": [{"responses": [{"id": "0", "status": 204}, {"id": "1", "status": 404,
                                      "body": {"code": "NotFound.File", "message": "The resource file cannot be found."}},
                                     None]}],
    "CopyFileResponse": [{"async_task_id": "", "domain_id": "orvo-local", "drive_id": "1", "file_id": "f2"}],
    "GetAsyncTaskInfoResponse": [{"async_task_id": "t1", "state": "Succeed", "total_process": 10, "consumed_process": 10}],
    "ListFileModel": [{"headers": headers, "body": {"items": [file_item], "next_marker": ""}}],
    "GetFileModel": [{"headers": headers, "body": file_item}, {"headers": {}, "body": None}],
    "ListDrivesModel": [{"headers": headers, "body": {"items": [drive]}}],
    "DeleteDriveModel": [{"headers": headers}],
    "BatchOperationModel": [{"headers": headers, "body": {"responses": [{"id": "0", "status": 200, "body": {"file_id": "f"}}]}}],
    "VideoMediaResponse": [{"duration": "12.5", "video_media_video_stream": [{"codec": "h264", "fps": "30"}],
                            "video_media_audio_stream": [{"channels": 2, "sample_rate": "44100"}]}],
    "StoryResponse": [{"story_id": "s1", "story_files": [file_item]}],
}

requests = {
    "ListFileRequest": [{"drive_id": "1", "parent_file_id": "root", "limit": 100, "marker": "", "order_by": "name",
                         "order_direction": "ASC", "fields": "*", "headers": {"x-a": "b"}},
                        {"drive_id": "x1", "parent_file_id": "root", "limit": 101}],
    "SearchFileRequest": [{"drive_id": "1", "query": "name match \"a\"", "limit": 50}],
    "CreateFileRequest": [{"drive_id": "1", "parent_file_id": "root", "name": "a.txt", "type": "file", "size": 3,
                           "check_name_mode": "auto_rename", "part_info_list": [{"part_number": 1, "part_size": 3}, None],
                           "content_hash_name": "sha1", "content_hash": "A9993E364706816ABA3E25717850C26C9CD0D89D"},
                          {"drive_id": "1", "parent_file_id": "root", "name": "", "type": "folder"}],
    "GetDownloadUrlRequest": [{"drive_id": "1", "file_id": "f1", "expire_sec": 14400}],
    "GetUploadUrlRequest": [{"drive_id": "1", "file_id": "f1", "upload_id": "u1", "part_info_list": [{"part_number": 10001}]}],
    "CompleteFileRequest": [{"drive_id": "1", "file_id": "f1", "upload_id": "u1"}],
    "CopyFileRequest": [{"drive_id": "1", "file_id": "f1", "to_parent_file_id": "root", "to_drive_id": "2", "new_name": "b"}],
    "MoveFileRequest": [{"drive_id": "1", "file_id": "f1", "to_parent_file_id": "root", "check_name_mode": "refuse"}],
    "DeleteFileRequest": [{"drive_id": "1", "file_id": "f1", "permanently": True}],
    "BatchRequest": [{"resource": "file", "requests": [{"id": "0", "method": "POST", "url": "/file/delete",
                                                        "body": {"drive_id": "1", "file_id": "f1"},
                                                        "headers": {"Content-Type": "application/json"}}, None]}],
    "CreateDriveRequest": [{"drive_name": "d", "owner": "alice", "total_size": 1073741824, "drive_type": "normal"}],
    "UpdateDriveRequest": [{"drive_id": "2", "drive_name": "new", "status": "disabled"}],
    "CreateUserRequest": [{"user_id": "bob", "role": "user", "nick_name": "Bob", "email": "b@example.com"}],
    "ListUserRequest": [{"limit": 0, "marker": "m"}],
    "GetFileRequest": [{"drive_id": "1", "file_id": "f1", "image_thumbnail_process": "image/resize,w_200"}],
    "UpdateFileMetaRequest": [{"drive_id": "1", "file_id": "f1", "name": "n", "labels": ["a", None], "starred": False}],
    "Config": [{"domain_id": "orvo-local", "endpoint": "127.0.0.1:8080", "protocol": "http", "access_key_id": "k",
                "access_key_secret": "s", "read_timeout": 1000, "max_idle_conns": 10}],
    "RuntimeOptions": [{"autoretry": True, "max_attempts": 3, "backoff_policy": "no", "readTimeout": 0}],
}

def write(target, names, cases):
    out = os.path.join(here, "corpus", target)
    os.makedirs(out, exist_ok=True)
    for name, bodies in cases.items():
        index = names.index(name)
        for i, body in enumerate(bodies):
            with open(os.path.join(out, f"{name}-{i}"), "wb") as f:
                f.write(bytes([index]) + json.dumps(body, ensure_ascii=False).encode())

write("response", table("response_records.inc"), responses)
write("validate", table("request_records.inc"), requests)
