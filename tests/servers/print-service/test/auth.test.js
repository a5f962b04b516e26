'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { useServer, ALICE } = require('../testlib/fixture');

const ctx = useServer();

// Every route that carries the login token, with a request the route accepts.
const PROTECTED = [
    ['GET', 'user/vip_verify'],
    ['GET', 'user/online'],
    ['GET', 'remote_log/?a=1'],
    ['GET', 'follow/printer'],
    ['GET', 'user/printer_wlan'],
    ['GET', 'department_member/printer'],
    ['GET', 'user/printer'],
    ['POST', 'follow', 'email=bob@example.com'],
    ['DELETE', 'follow?email=bob@example.com'],
    ['GET', 'follow/list'],
    ['POST', 'white', 'email=bob@example.com'],
    ['GET', 'white/list'],
    ['DELETE', 'white/1'],
    ['GET', 'user/mac_list/bob@example.com'],
    ['GET', '/follow/login_follower_list'],
    ['POST', 'user/printer_deal/', 'flag=1&name=P&code=D&mid=M&remark=&color=0'],
    ['POST', 'user/printer_del/', 'code=D&mid=M'],
    ['GET', 'user/queryPrinterUser/?q=bob'],
    ['POST', 'user/print_verify/', 'email=bob@example.com'],
    ['POST', 'printerpropconfig', 'id=0&name=n&value=v&printer_id=1002'],
    ['DELETE', 'printerpropconfig?id=1'],
    ['GET', 'printerpropconfig/list'],
    ['POST', 'spool/add/', 'uuid=u1&status=1'],
    ['POST', 'spool/update/', 'uuid=u1&status=2'],
];

describe('routes that need the token', () => {
    for (const [method, path, form] of PROTECTED) {
        test(`${method} ${path}`, async () => {
            const token = await ctx.login(...ALICE);
            const refused = [
                {},
                { headers: { Authorization: `Token ${token}` } }, // one blank
                { headers: { Authorization: `Bearer  ${token}` } },
                { token: 'f'.repeat(40) },
            ];
            for (const options of refused) {
                const reply = await ctx.call(method, path, { form, ...options });
                assert.equal(reply.http, 401, JSON.stringify(options));
                assert.equal(reply.json.status, 401);
                assert.equal(typeof reply.json.info, 'string');
            }
            const accepted = await ctx.call(method, path, { form, token });
            assert.equal(accepted.http, 200, accepted.text);
        });
    }
});

test('routes without a token answer without the header', async () => {
    const open = [
        ['POST', 'clogin/', 'email=alice@example.com&password=alice-pass'],
        ['POST', 'user/register', 'account=x'],
        ['POST', 'user/forgetpwdprompt', 'account=bob@example.com'],
        ['POST', 'user/findpw', 'account=bob@example.com'],
        ['POST', 'pub/published', 'email=&ver=1.2.6.4'],
    ];
    for (const [method, path, form] of open) {
        assert.equal((await ctx.call(method, path, { form })).http, 200, path);
    }
});

test('a reset to the seed drops every issued token', async () => {
    const token = await ctx.login(...ALICE);
    assert.equal((await ctx.call('POST', '__test/reset')).http, 200);
    assert.equal((await ctx.call('GET', 'follow/printer', { token })).http, 401);
});

test('an unknown route answers 404 with a JSON status', async () => {
    const reply = await ctx.call('GET', 'no/such/route');
    assert.equal(reply.http, 404);
    assert.equal(reply.json.status, 404);
});
